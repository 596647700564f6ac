// AfxMessageBox, the same over every toolkit: the box itself is the seam's, whose body is each
// toolkit's own (msgbox_wx.cpp, msgbox_win32.cpp).
#include "platform/mfc/msgbox.h"

#include "platform/mfc/cstring.h"
#include "platform/mfc/trace.h"
#include "platform/mfc/ui_seam.h"

namespace {

// MFC's CWinApp::DoMessageBox gives an OK box without an icon the exclamation icon.
UINT WithDefaultIcon(UINT nType) {
    return (nType & MB_ICONMASK) != 0 ? nType : nType | MB_ICONEXCLAMATION;
}

}  // namespace

int AfxMessageBox(LPCTSTR lpszText, UINT nType, UINT /*nIDHelp*/) {
    // The program only tells; a box that asks would need buttons this one does not have.
    ASSERT((nType & MB_TYPEMASK) == MB_OK);
    return mfc_impl::Seam().MessageBox(CString(lpszText), WithDefaultIcon(nType));
}
