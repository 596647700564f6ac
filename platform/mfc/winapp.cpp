// The application object and the program's run, the same over every toolkit: theApp registers
// itself, AfxWinMain runs InitInstance and ExitInstance between the toolkit's AfxWinInit and
// AfxWinTerm (winapp_wx.cpp over wxWidgets, winapp_win32.cpp over Win32).
#include "platform/mfc/winapp.h"

#include <cstdio>

#include "platform/mfc/toolkit.h"
#include "platform/mfc/trace.h"
#include "platform/mfc/wnd.h"

namespace {

CWinApp*& TheApp() {
    static CWinApp* app = nullptr;
    return app;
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

HICON CWinApp::LoadIcon(UINT nIDResource) const { return mfc_impl::LoadIconResource(nIDResource); }

// The restart manager's registration is not made: the program ends after one dialog, so the
// flags are kept and unused.
BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::ExitInstance() { return 0; }

void CWinApp::SetRegistryKey(LPCTSTR lpszRegistryKey) {
    m_strRegistryKey = lpszRegistryKey ? lpszRegistryKey : L"";
}

void CWinApp::OnHelp() { TRACE(traceAppMsg, 0, L"No help is available for this application.\n"); }

CWinApp* AfxGetApp() { return TheApp(); }

CWnd* AfxGetMainWnd() {
    CWinApp* app = AfxGetApp();
    return app ? app->m_pMainWnd : nullptr;
}

int AfxWinMain(int argc, char** argv) {
    CWinApp* app = AfxGetApp();
    if (app == nullptr) {
        std::fprintf(stderr, "no application object\n");
        return 1;
    }
    if (!AfxWinInit(argc, argv)) {
        return 1;
    }
    // A dialog program's InitInstance runs its dialog and returns FALSE. A TRUE would ask for a
    // message loop around a modeless main window, which nothing here has, so both end here.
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

// The standard controls are drawn by the system (on Windows with the visual styles the manifest
// asks for), so there is no manager to choose.
void CMFCVisualManager::SetDefaultManager(CRuntimeClass* /*pRTI*/) {}
