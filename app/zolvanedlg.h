// The main dialog, with the upload command, and the About box.
#pragma once

#include <memory>

#include "app/resource.h"
#include "app/upload_progress.h"
#include "platform/mfc/afxwin.h"
#include "upload/upload_job.h"

class CZolvaneDlg : public CDialogEx {
public:
    explicit CZolvaneDlg(CWnd* pParent = nullptr);

    enum { IDD = IDD_ZOLVANE_DIALOG };

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    void InitStorageClient();
    // Releases the storage client if InitStorageClient ran and it is not released yet.
    void ReleaseStorageClient();

    // The upload command: a token from the record server, then the upload of the local file, both
    // on a worker thread under the progress window; what they bring is shown here, afterwards.
    struct UploadPress;
    // Runs on the worker: touches no window, only the press and the storage client.
    void UploadFile(UploadPress& press, UploadControl& control);
    void ShowUploadResult(const UploadPress& press);
    void DebugLog(const UploadResult& result);

    afx_msg void OnSysCommand(UINT nID, LPARAM lParam);
    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg void OnBnClickedOk();
    afx_msg void OnBnClickedCancel();
    afx_msg void OnBnClickedDownload();
    afx_msg void OnClose();
    afx_msg void OnDropFiles(HDROP hDropInfo);
    DECLARE_MESSAGE_MAP()

    HICON m_hIcon;
    CString m_strUploadKey;
    CString m_strDownloadKey;
    CString m_strLocalFile;
    CString m_strMultiLine;
    // The storage client, from InitStorageClient to the one release, so that every way out of
    // the dialog (the close box, Alt+F4, Esc) releases it exactly once.
    std::unique_ptr<Uploader> m_pUploader;
    // Set on the UI thread while a press runs (the progress window is up).
    bool m_bCommandRunning = false;
};

class CAboutDlg : public CDialogEx {
public:
    CAboutDlg();

    enum { IDD = IDD_ABOUTBOX };

protected:
    void DoDataExchange(CDataExchange* pDX) override;

    DECLARE_MESSAGE_MAP()
};

// Where a minimised window's icon goes along one axis: centred, with the division truncating
// toward zero as the C++ integer division does, so an icon wider than the client area by one
// or two pixels still starts at 0.
int CenteredIconOffset(int clientExtent, int iconExtent);
