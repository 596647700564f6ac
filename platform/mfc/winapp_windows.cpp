// The application object over Win32: the program's module names it, the common controls the
// templates use are registered, and icons come from the module's resources.
#include <cstdio>
#include <string>

#include "platform/mfc/trace.h"
#include "platform/mfc/winapp.h"
#include "platform/mfc/window_windows.h"
#include "platform/mfc/wnd.h"
#include "platform/win32/commctrl.h"

namespace {

CWinApp*& TheApp() {
    static CWinApp* app = nullptr;
    return app;
}

// "C:\Program Files\Zolvane\Zolvane.exe" gives "Zolvane", as MFC names an application after its
// module when no name is given.
CString ModuleName() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return CString();
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    if (const auto slash = path.find_last_of(L"\\/"); slash != std::wstring::npos) {
        path.erase(0, slash + 1);
    }
    if (const auto dot = path.find_last_of(L'.'); dot != std::wstring::npos && dot > 0) {
        path.erase(dot);
    }
    return CString(path.c_str());
}

}  // namespace

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCTSTR lpszAppName) {
    ASSERT(TheApp() == nullptr);
    TheApp() = this;
    if (lpszAppName != nullptr) {
        m_strAppName = lpszAppName;
        m_pszAppName = m_strAppName;
    }
}

CWinApp::~CWinApp() {
    if (TheApp() == this) {
        TheApp() = nullptr;
    }
}

// The restart manager would need RegisterApplicationRestart; the program exits after one dialog,
// so the flags are kept and unused, as on Linux.
BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::ExitInstance() { return 0; }

void CWinApp::SetRegistryKey(LPCTSTR lpszRegistryKey) {
    m_strRegistryKey = lpszRegistryKey ? lpszRegistryKey : L"";
}

HICON CWinApp::LoadIcon(UINT nIDResource) const { return mfc_impl::LoadIconResource(nIDResource); }

void CWinApp::OnHelp() { TRACE(traceAppMsg, 0, L"No help is available for this application.\n"); }

CWinApp* AfxGetApp() { return TheApp(); }

CWnd* AfxGetMainWnd() {
    CWinApp* app = AfxGetApp();
    return app ? app->m_pMainWnd : nullptr;
}

BOOL AfxWinInit(int /*argc*/, char** /*argv*/) {
    // The progress bar's class must be registered before a template names it, whether or not the
    // program calls InitCommonControlsEx itself (MFC registers the classes it meets).
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    if (!::InitCommonControlsEx(&controls)) {
        std::fprintf(stderr, "cannot register the common controls\n");
        return FALSE;
    }
    if (CWinApp* app = AfxGetApp(); app != nullptr && app->m_pszAppName == nullptr) {
        app->m_strAppName = ModuleName();
        app->m_pszAppName = app->m_strAppName;
    }
    return TRUE;
}

void AfxWinTerm() { mfc_impl::ReleaseIcons(); }

int AfxWinMain(int argc, char** argv) {
    CWinApp* app = AfxGetApp();
    if (app == nullptr) {
        std::fprintf(stderr, "no application object\n");
        return 1;
    }
    if (!AfxWinInit(argc, argv)) {
        return 1;
    }
    // A dialog program's InitInstance runs its dialog and returns FALSE; there is no message loop
    // around a modeless main window here either.
    if (!app->InitInstance() && app->m_pMainWnd != nullptr) {
        TRACE(traceAppMsg, 0, L"Warning: Destroying non-NULL m_pMainWnd\n");
        app->m_pMainWnd = nullptr;
    }
    const int code = app->ExitInstance();
    AfxWinTerm();
    return code;
}

void AfxEnableControlContainer(COccManager* /*pOccManager*/) {}

CRuntimeClass CMFCVisualManager::classCMFCVisualManager = {"CMFCVisualManager"};
CRuntimeClass CMFCVisualManagerWindows::classCMFCVisualManagerWindows = {
    "CMFCVisualManagerWindows"};

// The standard controls are drawn by the system with the visual styles the manifest asks for.
void CMFCVisualManager::SetDefaultManager(CRuntimeClass* /*pRTI*/) {}
