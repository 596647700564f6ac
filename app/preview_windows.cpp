// zolvane-preview: the program's windows on Windows without the network, to look at them (and
// take screenshots under Wine): the main dialog's template with icon 128 and the About item of
// the system menu, dropped files going into 本地文件名, and "上传文件" running the progress window
// over a stand-in job that reports a 64 MB transfer over a few seconds. Arguments open one window
// at once: --about, --progress, --message.
#include <chrono>
#include <clocale>
#include <string>
#include <thread>

#include "app/progressdlg.h"
#include "app/resource.h"
#include "platform/mfc/afxwin.h"

namespace {

// The command line, stored by wWinMain before the framework starts and read by the dialog once it
// exists.
std::wstring& Opening() {
    static std::wstring opening;
    return opening;
}

void StandInJob(UploadControl& control) {
    constexpr std::int64_t kTotal = 64ll << 20;
    control.SetStage(L"正在上传");
    // Steps of a hundredth make 101 reports 60 ms apart, about six seconds. The cancel flag is
    // read before each report, so a cancel takes effect within about one step.
    for (std::int64_t sent = 0; sent <= kTotal && !control.Cancelled(); sent += kTotal / 100) {
        control.Report(sent, kTotal);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
}

class CPreviewDlg : public CDialogEx {
public:
    CPreviewDlg() : CDialogEx(IDD_ZOLVANE_DIALOG) {
        m_hIcon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
    }

protected:
    BOOL OnInitDialog() override {
        CDialogEx::OnInitDialog();
        // FALSE asks for the window's own copy of the system menu, which may be changed.
        if (CMenu* menu = GetSystemMenu(FALSE)) {
            CString about;
            if (about.LoadString(IDS_ABOUTBOX)) {
                menu->AppendMenu(MF_SEPARATOR);
                menu->AppendMenu(MF_STRING, IDM_ABOUTBOX, about);
            }
        }
        SetIcon(m_hIcon, TRUE);
        SetIcon(m_hIcon, FALSE);
        DragAcceptFiles(TRUE);
        SetDlgItemText(IDC_EDIT_UPLOAD_KEY, L"a/testUpload1.jpg");
        SetDlgItemText(IDC_EDIT_LOCAL_FILE, L"C:\\work\\scap.jpg");
        // Posted rather than sent, so the extra window opens from the modal loop after
        // initialisation has returned.
        if (!Opening().empty()) PostMessage(WM_APP + 1);
        return TRUE;
    }
    afx_msg LRESULT OnOpen(WPARAM, LPARAM) {
        // The whole command line is compared, so an unknown argument or a second one opens nothing
        // extra.
        if (Opening() == L"--about") {
            SendMessage(WM_SYSCOMMAND, IDM_ABOUTBOX);
        } else if (Opening() == L"--progress") {
            OnOK();
        } else if (Opening() == L"--message") {
            AfxMessageBox(L"文件上传失败\n\n错误代码：401\n错误信息：expired token", MB_OK, 0);
        }
        return 0;
    }
    afx_msg void OnSysCommand(UINT nID, LPARAM lParam) {
        // Windows uses the low four bits of a system command itself, so they are masked off before
        // comparing.
        if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
            CDialogEx about(IDD_ABOUTBOX, this);
            about.DoModal();
        } else {
            CDialogEx::OnSysCommand(nID, lParam);
        }
    }
    afx_msg void OnPaint() {
        if (IsIconic()) {
            CPaintDC dc(this);
            SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
            CRect rect;
            GetClientRect(&rect);
            // Centres the icon in the minimised window; the added 1 rounds an odd remainder up.
            dc.DrawIcon((rect.Width() - GetSystemMetrics(SM_CXICON) + 1) / 2,
                        (rect.Height() - GetSystemMetrics(SM_CYICON) + 1) / 2, m_hIcon);
        } else {
            CDialogEx::OnPaint();
        }
    }
    afx_msg HCURSOR OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }
    afx_msg void OnDropFiles(HDROP hDropInfo) {
        // The index 0xFFFFFFFF asks for the number of files. Of several dropped files only the
        // first is used.
        if (DragQueryFile(hDropInfo, 0xFFFFFFFF, nullptr, 0) > 0) {
            const UINT length = DragQueryFile(hDropInfo, 0, nullptr, 0);
            CString path;
            // The length leaves out the terminating null, while the size passed must include it.
            DragQueryFile(hDropInfo, 0, path.GetBuffer(static_cast<int>(length)), length + 1);
            path.ReleaseBuffer();
            SetDlgItemText(IDC_EDIT_LOCAL_FILE, path);
        }
        // Frees the drop's memory, whether or not a path was taken.
        DragFinish(hDropInfo);
    }
    void OnOK() override {
        // The base OnOK is not called, so the main dialog stays open and the transfer can be run
        // again.
        const INT_PTR result = RunWithProgress(this, L"C:\\work\\scap.jpg", StandInJob);
        AfxMessageBox(result == IDOK ? L"文件上传成功" : L"上传已取消", MB_OK, 0);
    }
    DECLARE_MESSAGE_MAP()

private:
    HICON m_hIcon;
};

BEGIN_MESSAGE_MAP(CPreviewDlg, CDialogEx)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_WM_DROPFILES()
ON_MESSAGE(WM_APP + 1, &CPreviewDlg::OnOpen)
END_MESSAGE_MAP()

class CPreviewApp : public CWinApp {
public:
    CPreviewApp() : CWinApp(L"Zolvane") {}
    BOOL InitInstance() override {
        CPreviewDlg dlg;
        m_pMainWnd = &dlg;
        dlg.DoModal();
        // FALSE makes the framework exit instead of starting a message loop once the dialog has
        // closed.
        return FALSE;
    }
};

// Constructed before wWinMain, because the framework runs the application object it finds
// registered.
CPreviewApp thePreviewApp;

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR pCmdLine, int) {
    std::setlocale(LC_ALL, "");
    Opening() = pCmdLine != nullptr ? pCmdLine : L"";
    return AfxWinMain(0, nullptr);
}
