// The application's toolkit part over wxWidgets: AfxWinInit starts the toolkit and names the
// application after its program, AfxWinTerm ends it; icons come from the resource table.
#include <wx/app.h>
#include <wx/debug.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>
#include <string>

#include "platform/mfc/trace.h"
#include "platform/mfc/winapp.h"
#include "platform/mfc/window_wx.h"

namespace {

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
