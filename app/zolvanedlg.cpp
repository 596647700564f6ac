#include "app/zolvanedlg.h"

#include <string>
#include <string_view>
#include <vector>

#include "app/progressdlg.h"
#include "app/resource.h"
#include "platform/win32/convert.h"
#include "upload/upload_report.h"
#include "upload/upload_text.h"

// The About box.

CAboutDlg::CAboutDlg() : CDialogEx(IDD) {}

void CAboutDlg::DoDataExchange(CDataExchange* pDX) { CDialogEx::DoDataExchange(pDX); }

BEGIN_MESSAGE_MAP(CAboutDlg, CDialogEx)
END_MESSAGE_MAP()

// The main dialog.

CZolvaneDlg::CZolvaneDlg(CWnd* pParent /*= nullptr*/)
    : CDialogEx(IDD, pParent),
      m_strUploadKey(L"a/testUpload1.jpg"),
      m_strDownloadKey(L"a/testUpload1.jpg"),
      m_strLocalFile(L"C:\\work\\scap.jpg"),
      m_strMultiLine(L"") {
    m_hIcon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
}

void CZolvaneDlg::DoDataExchange(CDataExchange* pDX) {
    CDialogEx::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_EDIT_UPLOAD_KEY, m_strUploadKey);
    DDX_Text(pDX, IDC_EDIT_DOWNLOAD_KEY, m_strDownloadKey);
    DDX_Text(pDX, IDC_EDIT_LOCAL_FILE, m_strLocalFile);
    DDX_Text(pDX, IDC_EDIT_MULTILINE, m_strMultiLine);
}

BEGIN_MESSAGE_MAP(CZolvaneDlg, CDialogEx)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_BN_CLICKED(IDOK, &CZolvaneDlg::OnBnClickedOk)
ON_BN_CLICKED(IDCANCEL, &CZolvaneDlg::OnBnClickedCancel)
ON_BN_CLICKED(IDC_BUTTON_DOWNLOAD, &CZolvaneDlg::OnBnClickedDownload)
ON_WM_CLOSE()
ON_WM_DROPFILES()
END_MESSAGE_MAP()

BOOL CZolvaneDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();

    CMenu* pSysMenu = GetSystemMenu(FALSE);
    if (pSysMenu != nullptr) {
        CString strAboutMenu;
        const BOOL bNameValid = strAboutMenu.LoadString(IDS_ABOUTBOX);
        ASSERT(bNameValid);
        if (!strAboutMenu.IsEmpty()) {
            pSysMenu->AppendMenu(MF_SEPARATOR);
            pSysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, strAboutMenu);
        }
    }

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    DragAcceptFiles(TRUE);

    InitStorageClient();

    return TRUE;
}

void CZolvaneDlg::InitStorageClient() { m_pUploader = std::make_unique<Uploader>(); }

void CZolvaneDlg::ReleaseStorageClient() { m_pUploader.reset(); }

void CZolvaneDlg::OnSysCommand(UINT nID, LPARAM lParam) {
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
    } else {
        CDialogEx::OnSysCommand(nID, lParam);
    }
}

int CenteredIconOffset(int clientExtent, int iconExtent) {
    return (clientExtent - iconExtent + 1) / 2;
}

void CZolvaneDlg::OnPaint() {
    if (IsIconic()) {
        CPaintDC dc(this);

        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);

        const int cxIcon = GetSystemMetrics(SM_CXICON);
        const int cyIcon = GetSystemMetrics(SM_CYICON);
        CRect rect;
        GetClientRect(&rect);
        const int x = CenteredIconOffset(rect.Width(), cxIcon);
        const int y = CenteredIconOffset(rect.Height(), cyIcon);

        dc.DrawIcon(x, y, m_hIcon);
    } else {
        CDialogEx::OnPaint();
    }
}

HCURSOR CZolvaneDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

void CZolvaneDlg::OnClose() {
    // The storage client is the worker's while a press runs. The modal progress window keeps the
    // close box from reaching here then, as Windows does for its owner; a close sent some other
    // way is ignored as well. The progress window's own close box is the way to stop.
    if (m_bCommandRunning) return;
    ReleaseStorageClient();
    CDialogEx::OnClose();
}

// Esc reaches here without OnClose; the client is released here too, once.
void CZolvaneDlg::OnBnClickedCancel() {
    ReleaseStorageClient();
    CDialog::OnCancel();
}

void CZolvaneDlg::OnBnClickedDownload() {}

// A file dropped from a file manager: its path goes into 本地文件名, the other fields stay as
// typed. Of several files the first is taken.
void CZolvaneDlg::OnDropFiles(HDROP hDropInfo) {
    if (DragQueryFile(hDropInfo, 0xFFFFFFFF, nullptr, 0) > 0) {
        const UINT length = DragQueryFile(hDropInfo, 0, nullptr, 0);
        CString path;
        DragQueryFile(hDropInfo, 0, path.GetBuffer(static_cast<int>(length)), length + 1);
        path.ReleaseBuffer();
        SetDlgItemText(IDC_EDIT_LOCAL_FILE, path);
    }
    DragFinish(hDropInfo);
}

// The upload command.

// What one press brings back from the worker to the UI thread.
struct CZolvaneDlg::UploadPress {
    UploadJob job;  // the fields as typed, narrow, in the thread's ANSI code page
    UploadResult result;
    std::vector<std::string> warnings;  // of the settings, for the trace
};

namespace {

// The job's news for the progress window.
class ProgressObserver : public UploadObserver {
public:
    explicit ProgressObserver(UploadControl& control) : m_control(control) {}
    void OnTransferStart() override { m_control.SetStage(L"正在上传"); }
    void OnCheckProgress(std::int64_t checked, std::int64_t total) override {
        m_control.ReportCheck(checked, total);
    }
    void OnProgress(std::int64_t sent, std::int64_t total) override {
        m_control.Report(sent, total);
    }
    // For the trace, once the press has ended: the worker touches no window.
    void OnWarning(const std::string& warning) override { m_warnings.push_back(warning); }
    const std::vector<std::string>& Warnings() const { return m_warnings; }

private:
    UploadControl& m_control;
    std::vector<std::string> m_warnings;
};

std::wstring_view FieldText(const CString& field) {
    return std::wstring_view(static_cast<LPCWSTR>(field), static_cast<size_t>(field.GetLength()));
}

}  // namespace

void CZolvaneDlg::OnBnClickedOk() {
    // The progress window is modal, so this cannot start again while a press runs; a press that
    // reaches here anyway (a message already queued) is dropped.
    if (m_bCommandRunning) return;

    // The fields are read before the token request rather than after it: the progress window
    // keeps them from being edited until the command ends, so the texts are the same.
    UpdateData(TRUE);
    UploadPress press;
    press.job.key = KeyText(FieldText(m_strUploadKey));
    press.job.localFile = LocalFileText(FieldText(m_strLocalFile));

    auto job = [this, &press](UploadControl& control) { UploadFile(press, control); };
    m_bCommandRunning = true;
    const INT_PTR shown = RunWithProgress(this, m_strLocalFile, job);
    if (shown == -1) {
        // Without a window to watch it, the command runs here, as a plain modal step.
        UploadControl control(L"");
        job(control);
    }
    m_bCommandRunning = false;
    for (const std::string& warning : press.warnings) TRACE("Warning: %hs\n", warning.c_str());
    ShowUploadResult(press);
}

void CZolvaneDlg::UploadFile(UploadPress& press, UploadControl& control) {
    ProgressObserver observer(control);
    press.result = m_pUploader->Run(press.job, &observer, control.CancelFlag());
    press.warnings = observer.Warnings();
}

void CZolvaneDlg::ShowUploadResult(const UploadPress& press) {
    const UploadResult& result = press.result;
    switch (result.outcome) {
        case UploadResult::Outcome::kBadSettings:
        case UploadResult::Outcome::kNoToken: {
            // The trace keeps the whole reason; the box gives its one line under its own text,
            // for the user who started the program from a desktop and sees no standard error.
            TRACE("Upload token request failed: %hs\n", result.why.c_str());
            std::wstring text = L"服务器无返回值";
            std::wstring reason;
            if (BytesToWide(CP_UTF8, 0, result.reason, &reason) && !reason.empty()) {
                text += L"\n" + reason;
            }
            AfxMessageBox(text.c_str(), MB_OK, 0);
            return;
        }
        case UploadResult::Outcome::kCancelledEarly:
            AfxMessageBox(L"上传已取消", MB_OK, 0);
            return;
        case UploadResult::Outcome::kUploaded:
            break;
    }
    const char* keyText = TextOrNull(press.job.key);
    const char* localFileText = TextOrNull(press.job.localFile);
    if (result.Succeeded()) {
        AfxMessageBox(L"文件上传成功", MB_OK, 0);
        PrintUploadSuccess(localFileText, keyText);
        return;
    }
    PrintUploadError(localFileText, keyText);
    DebugLog(result);
    if (result.CancelledInTransfer()) {
        AfxMessageBox(L"上传已取消", MB_OK, 0);
        return;
    }
    // A desktop user never sees standard output, so the failure is shown as well.
    // The storage client's messages are UTF-8 (the system's texts in them too), not ANSI.
    std::wstring message;
    BytesToWide(CP_UTF8, 0, result.message, &message);
    CString text;
    text.Format(L"文件上传失败\n\n错误代码：%d\n错误信息：%s", result.code, message.c_str());
    AfxMessageBox(text, MB_OK, 0);
}

void CZolvaneDlg::DebugLog(const UploadResult& result) { PrintErrorReport(result); }
