// Modal dialogs over wxWidgets: the window is built from the template (dialog_builder_wx.cpp) and
// runs in the modal loop of dialog_window_wx.cpp; DoModal's start is shared (dialog.cpp).
#include <wx/app.h>

#include "platform/mfc/dialog.h"
#include "platform/mfc/trace.h"
#include "platform/mfc/winapp.h"
#include "platform/mfc/window_wx.h"

INT_PTR mfc_impl::RunDialog(CDialog& dialog, UINT /*nIDTemplate*/,
                            const AFX_DLGTEMPLATE& dialogTemplate, HWND owner) {
    if (wxTheApp == nullptr) {
        TRACE(traceAppMsg, 0, L"Error: the toolkit is not initialised; no dialog can be made.\n");
        return -1;
    }
    dialog.m_hWnd = CreateDialogWindow(&dialog, dialogTemplate, owner);
    if (dialog.m_hWnd == nullptr) {
        return -1;
    }
    const BOOL focusFirst = dialog.OnInitDialog();
    const int result = RunModalLoop(dialog.m_hWnd, focusFirst != FALSE);
    DestroyDialogWindow(dialog.m_hWnd);
    ForgetMainWindow(&dialog);
    return result;
}

void CDialog::EndDialog(int nResult) {
    if (m_hWnd != nullptr) {
        mfc_impl::EndModalLoop(m_hWnd, nResult);
    }
}
