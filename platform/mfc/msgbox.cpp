#include "platform/mfc/msgbox.h"

#include <wx/app.h>
#include <wx/msgdlg.h>

#include "platform/mfc/cstring.h"
#include "platform/mfc/trace.h"
#include "platform/mfc/ui_seam.h"
#include "platform/mfc/winapp.h"
#include "platform/mfc/window_impl.h"

namespace {

// MFC's CWinApp::DoMessageBox gives a box without an icon one that fits its buttons.
UINT WithDefaultIcon(UINT nType) {
    if ((nType & MB_ICONMASK) != 0) {
        return nType;
    }
    switch (nType & MB_TYPEMASK) {
        case MB_OK:
        case MB_OKCANCEL:
            return nType | MB_ICONEXCLAMATION;
        case MB_YESNO:
            return nType | MB_ICONQUESTION;
        default:
            return nType;
    }
}

long ToolkitStyle(UINT nType) {
    long style = 0;
    switch (nType & MB_TYPEMASK) {
        case MB_OKCANCEL:
            style = wxOK | wxCANCEL;
            break;
        case MB_YESNO:
            style = wxYES_NO;
            break;
        default:
            style = wxOK;
            break;
    }
    switch (nType & MB_ICONMASK) {
        case MB_ICONHAND:
            style |= wxICON_ERROR;
            break;
        case MB_ICONQUESTION:
            style |= wxICON_QUESTION;
            break;
        case MB_ICONEXCLAMATION:
            style |= wxICON_EXCLAMATION;
            break;
        case MB_ICONASTERISK:
            style |= wxICON_INFORMATION;
            break;
        default:
            break;
    }
    return style;
}

}  // namespace

int AfxMessageBox(LPCTSTR lpszText, UINT nType, UINT /*nIDHelp*/) {
    return mfc_impl::Seam().MessageBox(CString(lpszText), WithDefaultIcon(nType));
}

namespace mfc_impl {

int UiSeam::MessageBox(const CString& text, UINT type) {
    if (wxTheApp == nullptr) {
        TRACE(traceAppMsg, 0, L"Error: no message box without the toolkit: %s\n",
              static_cast<LPCWSTR>(text));
        return 0;
    }
    const auto& stack = ModalStack();
    wxWindow* parent = stack.empty() ? nullptr : stack.back()->window;
    const CWinApp* app = AfxGetApp();
    const wxString caption(app && app->m_pszAppName ? app->m_pszAppName : L"");
    wxMessageDialog box(parent, wxString(static_cast<LPCWSTR>(text)), caption, ToolkitStyle(type));
    const int answer = box.ShowModal();
    if ((type & MB_TYPEMASK) == MB_OK) {
        return IDOK;  // Esc or the close box close an OK box with OK, as on Windows
    }
    switch (answer) {
        case wxID_OK:
            return IDOK;
        case wxID_YES:
            return IDYES;
        case wxID_NO:
            return IDNO;
        default:
            return IDCANCEL;
    }
}

}  // namespace mfc_impl
