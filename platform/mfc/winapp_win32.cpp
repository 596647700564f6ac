// The application's toolkit part over Win32: AfxWinInit registers the common controls the
// templates use and names the application after its module; icons come from the module's
// resources.
#include <cstdio>
#include <string>

#include "platform/mfc/trace.h"
#include "platform/mfc/winapp.h"
#include "platform/mfc/window_win32.h"
#include "platform/win32/commctrl.h"

namespace {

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
