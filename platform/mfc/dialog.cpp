// What a dialog does the same over every toolkit: its construction, the start of DoModal (the
// template and the owner) and the default handlers of its initialisation, OK and Cancel. The
// window and its modal loop (RunDialog) and EndDialog are each toolkit's own (dialog_wx.cpp over
// wxWidgets, dialog_win32.cpp over Win32).
#include "platform/mfc/dialog.h"

#include "platform/mfc/toolkit.h"
#include "platform/mfc/trace.h"
#include "platform/mfc/winapp.h"

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, &CDialog::OnOK)
ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() = default;

INT_PTR CDialog::DoModal() {
    const AFX_DLGTEMPLATE* dialogTemplate = AfxFindDialogTemplate(m_nIDTemplate);
    if (dialogTemplate == nullptr) {
        TRACE(traceAppMsg, 0, L"Error: no dialog template %u.\n", m_nIDTemplate);
        return -1;
    }
    // Without a parent of its own a dialog is owned by the main window, unless it is that window.
    CWnd* parent = m_pParentWnd != nullptr ? m_pParentWnd : AfxGetMainWnd();
    HWND owner = (parent != nullptr && parent != this) ? parent->m_hWnd : nullptr;
    return mfc_impl::RunDialog(*this, m_nIDTemplate, *dialogTemplate, owner);
}

BOOL CDialog::OnInitDialog() {
    if (!UpdateData(FALSE)) {
        TRACE(traceAppMsg, 0, L"UpdateData failed during dialog init.\n");
        return FALSE;
    }
    return TRUE;
}

void CDialog::OnOK() {
    if (!UpdateData(TRUE)) {
        return;
    }
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BEGIN_MESSAGE_MAP(CDialogEx, CDialog)
END_MESSAGE_MAP()

CDialogEx::CDialogEx(UINT nIDTemplate, CWnd* pParentWnd) : CDialog(nIDTemplate, pParentWnd) {}
