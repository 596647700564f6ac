// CWnd over wxWidgets: the handle is the layer's own (window_wx.h); a message sent is a call of
// WindowProc, a message posted a call queued to the window.
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "platform/mfc/trace.h"
#include "platform/mfc/ui_seam.h"
#include "platform/mfc/winapp.h"
#include "platform/mfc/window_wx.h"
#include "platform/mfc/wnd.h"

CWnd::~CWnd() {
    if (m_hWnd != nullptr && m_hWnd->window != nullptr) {
        mfc_impl::DestroyDialogWindow(m_hWnd);
    } else if (m_hWnd != nullptr) {
        m_hWnd->owner = nullptr;  // a control's handle stays with its dialog
    }
    m_hWnd = nullptr;
    mfc_impl::ForgetMainWindow(this);
}

CMenu* CWnd::GetSystemMenu(BOOL bRevert) {
    return (m_hWnd != nullptr && !bRevert) ? &m_hWnd->systemMenu : nullptr;
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
    if (m_hWnd == nullptr) {
        return nullptr;
    }
    HICON& slot = bBigIcon ? m_hWnd->bigIcon : m_hWnd->smallIcon;
    HICON previous = slot;
    slot = hIcon;
    mfc_impl::ApplyIcons(m_hWnd);
    return previous;
}

HICON CWnd::GetIcon(BOOL bBigIcon) const {
    if (m_hWnd == nullptr) {
        return nullptr;
    }
    return bBigIcon ? m_hWnd->bigIcon : m_hWnd->smallIcon;
}

bool mfc_impl::UiSeam::IsIconic(HWND hWnd) { return hWnd->window->IsIconized(); }

void CWnd::GetClientRect(LPRECT lpRect) const {
    *lpRect = RECT{0, 0, 0, 0};
    if (m_hWnd == nullptr) {
        return;
    }
    const wxSize size = m_hWnd->window->GetClientSize();
    lpRect->right = size.GetWidth();
    lpRect->bottom = size.GetHeight();
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return WindowProc(message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    const std::lock_guard<std::mutex> lock(mfc_impl::HandleLock());
    if (m_hWnd == nullptr || m_hWnd->window == nullptr) {
        return FALSE;
    }
    // A queued call belongs to the window: it is dropped if the window goes first.
    m_hWnd->window->CallAfter(
        [this, message, wParam, lParam] { WindowProc(message, wParam, lParam); });
    return TRUE;
}

void CWnd::SetDlgItemText(int nID, LPCTSTR lpszString) {
    wxWindow* control = m_hWnd != nullptr ? mfc_impl::FindControl(m_hWnd, nID) : nullptr;
    const wxString text(lpszString ? lpszString : L"");
    if (auto* edit = dynamic_cast<wxTextCtrl*>(control)) {
        edit->ChangeValue(text);
    } else if (auto* label = dynamic_cast<wxStaticText*>(control)) {
        // Without SS_NOPREFIX an ampersand marks a mnemonic, as the builder reads the template.
        const AFX_DLGITEM* item = mfc_impl::TemplateItem(m_hWnd, nID);
        if (item != nullptr && (item->style & SS_NOPREFIX) != 0) {
            label->SetLabelText(text);
        } else {
            label->SetLabel(text);
        }
    } else if (control != nullptr) {
        control->SetLabel(text);
    }
}

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse,
                        void (*lpfnTimer)(HWND, UINT, UINT_PTR, DWORD)) {
    if (m_hWnd == nullptr || m_hWnd->window == nullptr || lpfnTimer != nullptr) {
        return 0;
    }
    mfc_impl::StartTimer(m_hWnd, nIDEvent, nElapse);
    return nIDEvent;
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent) {
    return (m_hWnd != nullptr && mfc_impl::StopTimer(m_hWnd, nIDEvent)) ? TRUE : FALSE;
}

void CWnd::DragAcceptFiles(BOOL bAccept) {
    if (m_hWnd != nullptr && m_hWnd->window != nullptr) {
        mfc_impl::AcceptDroppedFiles(m_hWnd, bAccept != FALSE);
    }
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM /*lParam*/) {
    if (m_hWnd == nullptr) {
        return 0;
    }
    switch (message) {
        case WM_SYSCOMMAND:
            // Moving, sizing and minimising belong to the window manager on X11.
            if ((static_cast<UINT>(wParam) & 0xFFF0) == SC_CLOSE) {
                SendMessage(WM_CLOSE);
            }
            return 0;
        case WM_CLOSE:
            // A dialog answers the close request as if Cancel had been pressed; the command is
            // posted, so it arrives after the close handling has returned.
            PostMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            return 0;
        case WM_PAINT:
            m_hWnd->paintByDefault = true;
            return 0;
        case WM_ICONERASEBKGND:
            if (HDC hdc = reinterpret_cast<HDC>(wParam); hdc != nullptr && hdc->dc != nullptr) {
                hdc->dc->SetBackground(wxBrush(m_hWnd->window->GetBackgroundColour()));
                hdc->dc->Clear();
            }
            return 1;
        case WM_QUERYDRAGICON:
            return 0;
        default:
            return 0;
    }
}

bool mfc_impl::ExchangeEditText(HWND hWnd, int id, CString& value, bool save) {
    auto* edit = dynamic_cast<wxTextCtrl*>(FindControl(hWnd, id));
    if (edit == nullptr) {
        return false;
    }
    if (save) {
        value = edit->GetValue().wc_str();
    } else {
        // ChangeValue, unlike SetValue, raises no change event, as WM_SETTEXT on an edit does not.
        edit->ChangeValue(wxString(static_cast<LPCWSTR>(value)));
    }
    return true;
}
