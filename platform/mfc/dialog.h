// Modal dialogs made from a dialog template of the resource table.
#pragma once

#include "platform/mfc/wnd.h"

class CDialog : public CWnd {
public:
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    ~CDialog() override;

    // Creates the dialog from its template, runs OnInitDialog and the modal loop, and destroys
    // the window. Returns the value given to EndDialog, or -1 when the dialog cannot be created
    // (no such template, a control of an unknown class, no display).
    virtual INT_PTR DoModal();
    // Ends the modal loop with nResult once the current message has been handled.
    void EndDialog(int nResult);

    // Fills the controls from the members (UpdateData(FALSE)); TRUE lets the layer give the focus
    // to the first tab-stop control.
    virtual BOOL OnInitDialog();

protected:
    virtual void OnOK();
    virtual void OnCancel();

    DECLARE_MESSAGE_MAP()

private:
    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;
};

// CDialogEx adds background colours and images to CDialog on Windows; the dialogs here use
// neither, so it is CDialog under the other name.
class CDialogEx : public CDialog {
public:
    explicit CDialogEx(UINT nIDTemplate, CWnd* pParentWnd = nullptr);

protected:
    DECLARE_MESSAGE_MAP()
};
