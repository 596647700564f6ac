#include "app/zolvanedlg.h"

#include <cstring>
#include <string>

#include "app/progressdlg.h"
#include "app/resource.h"
#include "platform/win32/convert.h"
#include "token/settings.h"
#include "token/upload_token.h"
#include "upload/upload_file.h"
#include "upload/upload_report.h"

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

void CZolvaneDlg::InitStorageClient() {
    Qiniu_Use_Zone_Huanan(0);
    Qiniu_Client_InitNoAuth(&m_client, 1024);
    m_bClientReady = true;
}

void CZolvaneDlg::ReleaseStorageClient() {
    if (m_bClientReady) {
        Qiniu_Client_Cleanup(&m_client);
        m_bClientReady = false;
    }
}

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
    std::string key;        // narrow, in the thread's ANSI code page
    std::string localFile;
    bool hasKey = false;    // false: the field could not be converted, the key is absent
    bool hasLocalFile = false;
    ReplyObject reply;
    std::string why;        // why no reply came, for the trace
    bool hasToken = false;
    bool cancelledEarly = false;  // cancelled before the upload began
    Qiniu_Error error{};
};

namespace {

// The field's text in the code page, converted in full whatever its length there (a CJK name
// takes three bytes a character in UTF-8). False when the text cannot be converted at all.
bool NarrowField(CString& field, UINT codePage, std::string* narrow) {
    LPWSTR text = field.GetBuffer(0);
    const bool converted = WideToBytes(codePage, text, narrow);
    field.ReleaseBuffer(-1);
    return converted;
}

// The token of a reply: "data" must be an object holding "token" as a string.
bool TokenOf(const ReplyObject& reply, std::string* token) {
    const auto data = reply.find("data");
    if (data == reply.end() || !data->is_object()) return false;
    const auto value = data->find("token");
    if (value == data->end() || !value->is_string()) return false;
    // Through the string class, as the token travels on to the storage client in narrow text.
    const CString wide = value->get_ref<const std::string&>().c_str();
    *token = WideToAnsi(wide);
    return true;
}

void ReportProgress(void* recvr, std::int64_t sent, std::int64_t total) {
    static_cast<UploadControl*>(recvr)->Report(sent, total);
}

}  // namespace

void CZolvaneDlg::OnBnClickedOk() {
    // The progress window is modal, so this cannot start again while a press runs; a press that
    // reaches here anyway (a message already queued) is dropped.
    if (m_bCommandRunning) return;
    for (const std::string& warning : SettingsWarnings()) TRACE("Warning: %hs\n", warning.c_str());

    // The fields are read before the token request rather than after it: the progress window
    // keeps them from being edited until the command ends, so the texts are the same.
    UpdateData(TRUE);
    UploadPress press;
    const UINT codePage = CP_THREAD_ACP;
    press.hasKey = NarrowField(m_strUploadKey, codePage, &press.key);
    press.hasLocalFile = NarrowField(m_strLocalFile, codePage, &press.localFile);

    Qiniu_Client* client = &m_client;
    auto job = [this, client, &press](UploadControl& control) {
        press.reply = GetUploadToken(12345, &press.why);
        std::string token;
        press.hasToken = TokenOf(press.reply, &token);
        if (!press.hasToken) return;
        if (control.Cancelled()) {
            press.cancelledEarly = true;
            return;
        }
        control.SetStage(L"正在上传");
        UploadFile(client, token.c_str(), press, control);
    };
    m_bCommandRunning = true;
    const INT_PTR shown = RunWithProgress(this, m_strLocalFile, job);
    if (shown == -1) {
        // Without a window to watch it, the command runs here, as a plain modal step.
        UploadControl control(L"");
        job(control);
    }
    m_bCommandRunning = false;
    ShowUploadResult(client, press);
}

void CZolvaneDlg::UploadFile(Qiniu_Client* client, const char* uptoken, UploadPress& press,
                             UploadControl& control) {
    const char* keyText = press.hasKey ? press.key.c_str() : nullptr;
    const char* localFileText = press.hasLocalFile ? press.localFile.c_str() : nullptr;

    Qiniu_Io_PutRet putRet;
    std::memset(&putRet, 0, sizeof(putRet));

    UploadOptions options;
    options.notify = ReportProgress;
    options.notifyRecvr = &control;
    options.cancel = control.CancelFlag();
    press.error = UploadLocalFile(client, &putRet, uptoken, keyText, localFileText, &options);
}

void CZolvaneDlg::ShowUploadResult(Qiniu_Client* client, const UploadPress& press) {
    const auto data = press.reply.find("data");
    // A "data" that is no object, or a token that is missing or no string, is as useless as no
    // answer at all, and the user is told the same.
    if (data == press.reply.end() || !data->is_object() || !press.hasToken) {
        // The user sees only that no token came; the reason is for whoever reads the trace.
        if (!press.why.empty()) TRACE("Upload token request failed: %hs\n", press.why.c_str());
        AfxMessageBox(L"服务器无返回值", MB_OK, 0);
        return;
    }
    if (press.cancelledEarly) {
        AfxMessageBox(L"上传已取消", MB_OK, 0);
        return;
    }
    const char* keyText = press.hasKey ? press.key.c_str() : nullptr;
    const char* localFileText = press.hasLocalFile ? press.localFile.c_str() : nullptr;
    const Qiniu_Error& error = press.error;
    if (error.code == 200) {
        AfxMessageBox(L"文件上传成功", MB_OK, 0);
        PrintUploadSuccess(localFileText, keyText);
        return;
    }
    PrintUploadError(localFileText, keyText);
    DebugLog(client, error);
    if (error.code == Qiniu_Err_Cancelled) {
        AfxMessageBox(L"上传已取消", MB_OK, 0);
        return;
    }
    // A desktop user never sees standard output, so the failure is shown as well.
    const CString message(error.message);
    CString text;
    text.Format(L"文件上传失败\n\n错误代码：%d\n错误信息：%s", error.code,
                static_cast<LPCWSTR>(message));
    AfxMessageBox(text, MB_OK, 0);
}

void CZolvaneDlg::DebugLog(Qiniu_Client* client, Qiniu_Error error) {
    PrintErrorReport(client, error);
}
