#include "platform/mfc/winapp.h"

#include <wx/app.h>
#include <wx/debug.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>
#include <string>

#include "platform/mfc/trace.h"
#include "platform/mfc/window_impl.h"
#include "platform/mfc/wnd.h"

namespace {

CWinApp*& TheApp() {
    static CWinApp* app = nullptr;
    return app;
}

// The toolkit's application object. The program's own CWinApp drives everything; this one only
// lets wxWidgets initialise and has no main window or main loop of its own.
class ToolkitApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

// "/usr/bin/zolvane" and "zolvane.exe" both give "zolvane", as MFC names an application after its
// module when no name is given.
CString ProgramName(const char* argv0) {
    std::string name = argv0 ? argv0 : "";
    if (const auto slash = name.find_last_of('/'); slash != std::string::npos) {
        name.erase(0, slash + 1);
    }
    if (const auto dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) {
        name.erase(dot);
    }
    return CString(name.c_str());
}

void ToolkitAssertion(const wxString& file, int line, const wxString& func, const wxString& cond,
                      const wxString& msg) {
    TRACE(traceAppMsg, 0, L"toolkit: %s(%d): %s: %s %s\n", file.wc_str(), line, func.wc_str(),
          cond.wc_str(), msg.wc_str());
    AfxAssertFailedLine(file.utf8_str(), line);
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

// Restart-manager registration has no counterpart on Linux; the flags are kept and unused.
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

BOOL AfxWinInit(int argc, char** argv) {
    if (wxTheApp != nullptr) {
        return TRUE;
    }
    // The toolkit keeps argc and argv and removes its own options from them.
    static int toolkitArgc = 0;
    toolkitArgc = argc;
    wxApp::SetInstance(new ToolkitApp);
    if (!wxEntryStart(toolkitArgc, argv)) {
        std::fprintf(stderr, "%s: cannot open the display (is DISPLAY set?)\n",
                     argc > 0 && argv[0] ? argv[0] : "program");
        return FALSE;
    }
    if (!wxTheApp->CallOnInit()) {
        wxEntryCleanup();
        return FALSE;
    }
    // Toolkit diagnostics go to standard error, never into boxes of their own; a failed
    // toolkit assertion counts as one of ours.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxSetAssertHandler(ToolkitAssertion);
    if (CWinApp* app = AfxGetApp(); app != nullptr && app->m_pszAppName == nullptr) {
        app->m_strAppName = ProgramName(argc > 0 ? argv[0] : nullptr);
        app->m_pszAppName = app->m_strAppName;
    }
    return TRUE;
}

void AfxWinTerm() {
    mfc_impl::ReleaseIcons();
    if (wxTheApp != nullptr) {
        wxTheApp->OnExit();
        wxEntryCleanup();
    }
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

void CMFCVisualManager::SetDefaultManager(CRuntimeClass* /*pRTI*/) {}

// Leak reports of a sanitizer build: the desktop libraries under the toolkit keep caches for the
// life of the process (font configuration, the session bus connection, GLib's one-time
// allocations) and free them only at exit, if ever. Their stacks end in the library itself,
// because it is built without frame pointers, so these patterns do not hide leaks of our own.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n"
           "leak:^g_malloc$\n"
           "leak:^g_malloc0$\n"
           "leak:^g_realloc$\n";
}
