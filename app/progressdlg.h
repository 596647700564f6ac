// The modal progress window of an upload: it runs the upload job on a worker thread while its own
// modal loop keeps the program's windows painted, shows what the job reports several times a
// second, and turns Esc, "取消" and its close box into a cancel request the job sees. Being modal,
// it keeps its owner's close box from doing anything meanwhile, as a disabled owner on Windows.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "app/resource.h"
#include "app/upload_progress.h"
#include "platform/mfc/afxwin.h"

// Runs job on a worker thread under a modal progress window over parent that shows fileName,
// and returns once the job has returned: IDOK, or IDCANCEL when the user asked to cancel (the
// job saw Cancelled() and decided how to stop), or -1 when the window cannot be made (the job
// did not run). The job must not touch any window nor throw; what it produces it leaves in
// variables of the caller, which are the caller's to read once this returns.
INT_PTR RunWithProgress(CWnd* parent, const CString& fileName,
                        std::function<void(UploadControl&)> job);

class CProgressDlg : public CDialogEx {
public:
    CProgressDlg(CWnd* pParent, const CString& fileName, std::function<void(UploadControl&)> job);
    ~CProgressDlg() override;

    enum { IDD = IDD_UPLOAD_PROGRESS };

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    // Enter does nothing: a user who pressed Enter to start must not stop the upload by pressing
    // it again.
    void OnOK() override;
    // Esc, "取消" and the close box ask the job to stop; the window stays until it has.
    void OnCancel() override;

    afx_msg void OnTimer(UINT_PTR nIDEvent);
    afx_msg LRESULT OnJobDone(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()

private:
    void ShowState();

    CString m_strFileName;
    std::function<void(UploadControl&)> m_job;
    UploadControl m_control;
    std::thread m_worker;
    CProgressCtrl m_progress;
    TransferRate m_rate;
    std::chrono::steady_clock::time_point m_start;
};
