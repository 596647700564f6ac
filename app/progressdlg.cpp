#include "app/progressdlg.h"

#include <chrono>
#include <utility>

namespace {

constexpr UINT WM_UPLOAD_JOB_DONE = WM_APP + 1;
constexpr UINT_PTR kRefreshTimer = 1;
// Several times a second: often enough to look alive, seldom enough to cost nothing.
constexpr UINT kRefreshMs = 250;
constexpr int kBarRange = 1000;

}  // namespace

INT_PTR RunWithProgress(CWnd* parent, const CString& fileName,
                        std::function<void(UploadControl&)> job) {
    CProgressDlg dlg(parent, fileName, std::move(job));
    return dlg.DoModal();
}

CProgressDlg::CProgressDlg(CWnd* pParent, const CString& fileName,
                           std::function<void(UploadControl&)> job)
    : CDialogEx(IDD, pParent),
      m_strFileName(fileName),
      m_job(std::move(job)),
      m_control(L"正在获取上传凭证") {}

CProgressDlg::~CProgressDlg() {
    // The window can end before the job does only when the session ends, which cannot be
    // refused; the job is still asked to stop and waited for before what it uses goes.
    if (m_worker.joinable()) {
        m_control.Cancel();
        m_worker.join();
    }
}

void CProgressDlg::DoDataExchange(CDataExchange* pDX) {
    CDialogEx::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_PROGRESS_BAR, m_progress);
}

BEGIN_MESSAGE_MAP(CProgressDlg, CDialogEx)
ON_WM_TIMER()
ON_MESSAGE(WM_UPLOAD_JOB_DONE, &CProgressDlg::OnJobDone)
END_MESSAGE_MAP()

BOOL CProgressDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();

    SetDlgItemText(IDC_PROGRESS_FILE, m_strFileName);
    m_progress.SetRange32(0, kBarRange);
    m_start = std::chrono::steady_clock::now();
    ShowState();
    SetTimer(kRefreshTimer, kRefreshMs, nullptr);
    // The job's only way back to the window is the message that says it has returned.
    m_worker = std::thread([this] {
        m_job(m_control);
        PostMessage(WM_UPLOAD_JOB_DONE);
    });

    // The focus goes to the file name, the first tab stop, so that Enter presses no button.
    return TRUE;
}

void CProgressDlg::OnOK() {}

void CProgressDlg::OnCancel() {
    m_control.Cancel();
    ShowState();
}

void CProgressDlg::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent == kRefreshTimer) {
        ShowState();
    } else {
        CDialogEx::OnTimer(nIDEvent);
    }
}

LRESULT CProgressDlg::OnJobDone(WPARAM /*wParam*/, LPARAM /*lParam*/) {
    KillTimer(kRefreshTimer);
    m_worker.join();
    ShowState();
    EndDialog(m_control.Cancelled() ? IDCANCEL : IDOK);
    return 0;
}

void CProgressDlg::ShowState() {
    const UploadControl::State state = m_control.Read();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - m_start;
    const bool reported = state.total >= 0;
    if (reported) {
        // The speed is the upload's: the parts read again before it are not sent.
        if (!state.checking) m_rate.Add(elapsed.count(), state.sent);
        m_progress.SetPos(state.total > 0 ? static_cast<int>(state.sent * kBarRange / state.total)
                                          : kBarRange);
    }
    const LPCWSTR stage =
        state.checking ? L"正在校验已上传的部分" : static_cast<LPCWSTR>(state.stage);
    SetDlgItemText(IDC_PROGRESS_STAGE, m_control.Cancelled() ? L"正在取消" : stage);
    SetDlgItemText(IDC_PROGRESS_AMOUNT, FormatAmount(state.sent, state.total));
    SetDlgItemText(IDC_PROGRESS_SPEED,
                   reported && !state.checking
                       ? FormatSpeed(m_rate.BytesPerSecond(), state.sent, state.total)
                       : CString());
}
