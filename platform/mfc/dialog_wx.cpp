// Modal dialogs over wxWidgets: the window is built from the template (dialog_builder_wx.cpp) and
// runs in the modal loop of dialog_window_wx.cpp.
#include "platform/mfc/dialog.h"

#include <wx/app.h>

#include "platform/mfc/trace.h"
#include "platform/mfc/winapp.h"
#include "platform/mfc/window_wx.h"

INT_PTR CDialog::DoModal() {
    const AFX_DLGTEMPLATE* dialogTemplate = AfxFindDialogTemplate(m_nIDTemplate);
    if (dialogTemplate == nullptr) {
        TRACE(traceAppMsg, 0, L"Error: no dialog template %u.\n", m_nIDTemplate);
        return -1;
    }
    if (wxTheApp == nullptr) {
        TRACE(traceAppMsg, 0, L"Error: the toolkit is not initialised; no dialog can be made.\n");
        return -1;
    }
    // Without a parent of its own a dialog is owned by the main window, unless it is that window.
    CWnd* parent = m_pParentWnd != nullptr ? m_pParentWnd : AfxGetMainWnd();
    HWND parentWindow = (parent != nullptr && parent != this) ? parent->m_hWnd : nullptr;

    m_hWnd = mfc_impl::CreateDialogWindow(this, *dialogTemplate, parentWindow);
    if (m_hWnd == nullptr) {
        return -1;
    }
    const BOOL focusFirst = OnInitDialog();
    const int result = mfc_impl::RunModalLoop(m_hWnd, focusFirst != FALSE);
    mfc_impl::DestroyDialogWindow(m_hWnd);
    // The main window pointer does not outlive the main window's window.
    if (CWinApp* app = AfxGetApp(); app != nullptr && app->m_pMainWnd == this) {
        app->m_pMainWnd = nullptr;
    }
    return result;
}

void CDialog::EndDialog(int nResult) {
    if (m_hWnd != nullptr) {
        mfc_impl::EndModalLoop(m_hWnd, nResult);
    }
}
