// AfxMessageBox over MessageBoxW, owned by the innermost running dialog.
#include "platform/mfc/cstring.h"
#include "platform/mfc/msgbox.h"
#include "platform/mfc/trace.h"
#include "platform/mfc/ui_seam.h"
#include "platform/mfc/winapp.h"
#include "platform/mfc/window_win32.h"

namespace {

// MFC's CWinApp::DoMessageBox gives an OK box without an icon the exclamation icon.
UINT WithDefaultIcon(UINT nType) {
    return (nType & MB_ICONMASK) != 0 ? nType : nType | MB_ICONEXCLAMATION;
}

}  // namespace

int AfxMessageBox(LPCTSTR lpszText, UINT nType, UINT /*nIDHelp*/) {
    // The program only tells; a box that asks would need answers nobody reads.
    ASSERT((nType & MB_TYPEMASK) == MB_OK);
    return mfc_impl::Seam().MessageBox(CString(lpszText), WithDefaultIcon(nType));
}

namespace mfc_impl {

int UiSeam::MessageBox(const CString& text, UINT type) {
    const CWinApp* app = AfxGetApp();
    const CString title(app && app->m_pszAppName ? app->m_pszAppName : L"");
    const int answer = ::MessageBoxW(InnermostModalWindow(), text, title, type);
    if (answer == 0) {
        TRACE(traceAppMsg, 0, L"Error: MessageBox failed: %lu: %s\n", ::GetLastError(),
              static_cast<LPCWSTR>(text));
    }
    return answer;
}

}  // namespace mfc_impl
