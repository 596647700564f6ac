// CWnd over a real window: messages reach WindowProc through the dialog procedure
// (dialog_win32.cpp), and the calls on the window are the system's own.
#include <algorithm>

#include "platform/mfc/dialog.h"
#include "platform/mfc/trace.h"
#include "platform/mfc/ui_seam.h"
#include "platform/mfc/winapp.h"
#include "platform/mfc/window_win32.h"
#include "platform/mfc/wnd.h"

// A window with a DialogState of its own is a dialog, and its state only loses the back pointer.
// Otherwise the object may be a control, which the parent dialog's list must forget.
CWnd::~CWnd() {
    if (m_hWnd != nullptr) {
        if (mfc_impl::DialogState* state = mfc_impl::StateOf(m_hWnd); state != nullptr) {
            // Only when the object goes before its window, which DoModal never lets happen.
            const std::lock_guard<std::mutex> lock(mfc_impl::HandleLock());
            state->dialog = nullptr;
        } else if (mfc_impl::DialogState* parent = mfc_impl::StateOf(::GetParent(m_hWnd));
                   parent != nullptr) {
            auto& controls = parent->controls;
            // AttachControl put this pointer in the list; erase with remove drops every copy, so a
            // control attached twice leaves none dangling.
            controls.erase(std::remove(controls.begin(), controls.end(), this), controls.end());
        }
    }
    m_hWnd = nullptr;
    mfc_impl::ForgetMainWindow(this);
}

CMenu* CWnd::GetSystemMenu(BOOL bRevert) {
    mfc_impl::DialogState* state = m_hWnd != nullptr ? mfc_impl::StateOf(m_hWnd) : nullptr;
    if (state == nullptr || bRevert || state->systemMenu.m_hMenu == nullptr) {
        return nullptr;
    }
    // The menu is a member of the dialog's state, so the pointer is good only as long as that
    // state.
    return &state->systemMenu;
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
    if (m_hWnd == nullptr) {
        return nullptr;
    }
    // WM_SETICON answers with the icon it replaces, so null can also mean that there was none.
    return reinterpret_cast<HICON>(::SendMessageW(
        m_hWnd, WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(hIcon)));
}

HICON CWnd::GetIcon(BOOL bBigIcon) const {
    if (m_hWnd == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<HICON>(
        ::SendMessageW(m_hWnd, WM_GETICON, bBigIcon ? ICON_BIG : ICON_SMALL, 0));
}

bool mfc_impl::UiSeam::IsIconic(HWND hWnd) { return ::IsIconic(hWnd) != FALSE; }

void CWnd::GetClientRect(LPRECT lpRect) const {
    *lpRect = RECT{0, 0, 0, 0};
    // A failed call gives an empty rectangle, as a missing window does; lpRect itself must not be
    // null.
    if (m_hWnd != nullptr && !::GetClientRect(m_hWnd, lpRect)) {
        *lpRect = RECT{0, 0, 0, 0};
    }
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // A window-less object still has its message map, as the layer's tests rely on.
    if (m_hWnd == nullptr) {
        return WindowProc(message, wParam, lParam);
    }
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // The handle is tested and used under one hold of the lock, so code that changes it under that
    // lock cannot come between.
    const std::lock_guard<std::mutex> lock(mfc_impl::HandleLock());
    if (m_hWnd == nullptr) {
        return FALSE;
    }
    return ::PostMessageW(m_hWnd, message, wParam, lParam);
}

void CWnd::SetDlgItemText(int nID, LPCTSTR lpszString) {
    if (m_hWnd == nullptr) {
        return;
    }
    if (!::SetDlgItemTextW(m_hWnd, nID, lpszString != nullptr ? lpszString : L"")) {
        TRACE(traceAppMsg, 0, L"SetDlgItemText: control %d: error %lu\n", nID, ::GetLastError());
    }
}

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse,
                        void (*lpfnTimer)(HWND, UINT, UINT_PTR, DWORD)) {
    // Callbacks are refused with 0, the failure value: a timer set here reports through WM_TIMER
    // alone.
    if (m_hWnd == nullptr || lpfnTimer != nullptr) {
        return 0;
    }
    return ::SetTimer(m_hWnd, nIDEvent, nElapse, nullptr);
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent) {
    return (m_hWnd != nullptr && ::KillTimer(m_hWnd, nIDEvent)) ? TRUE : FALSE;
}

void CWnd::DragAcceptFiles(BOOL bAccept) {
    if (m_hWnd != nullptr) {
        ::DragAcceptFiles(m_hWnd, bAccept);
    }
}

// The dialog manager's default handling: SC_CLOSE becomes WM_CLOSE, WM_CLOSE becomes IDCANCEL,
// WM_PAINT validates, WM_ICONERASEBKGND fills the background.
LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_hWnd == nullptr) {
        return 0;
    }
    mfc_impl::DialogState* state = mfc_impl::StateOf(m_hWnd);
    if (state == nullptr) {
        return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
    }
    // DefDlgProcW offers the message to the dialog procedure again before acting on it, and
    // decline names that message for the length of the call. Calls nest: the default for SC_CLOSE
    // sends WM_CLOSE, which can come back here and set its own record, so the outer one is put
    // back afterwards.
    const mfc_impl::DialogState::Offer saved = state->decline;
    state->decline = {true, message, wParam, lParam};
    const LRESULT result = ::DefDlgProcW(m_hWnd, message, wParam, lParam);
    state->decline = saved;
    return result;
}

// False means only that the control does not exist; a failure to set the text is traced and still
// returns true.
bool mfc_impl::ExchangeEditText(HWND hWnd, int id, CString& value, bool save) {
    HWND edit = ::GetDlgItem(hWnd, id);
    if (edit == nullptr) {
        return false;
    }
    if (save) {
        const int length = ::GetWindowTextLengthW(edit);
        CString text;
        // The count passed includes the terminator: for 5 characters, GetBuffer(5) has room for 6.
        // The length may be an overestimate, so ReleaseBuffer takes the count really copied.
        const int copied = ::GetWindowTextW(edit, text.GetBuffer(length), length + 1);
        text.ReleaseBuffer(copied);
        value = text;
    } else if (!::SetWindowTextW(edit, value)) {
        TRACE(traceAppMsg, 0, L"DDX_Text: control %d: error %lu\n", id, ::GetLastError());
    }
    return true;
}

HWND mfc_impl::AttachControl(HWND hWnd, int id, CWnd* owner) {
    HWND control = ::GetDlgItem(hWnd, id);
    if (control == nullptr) {
        return nullptr;
    }
    if (DialogState* state = StateOf(hWnd); state != nullptr) {
        // The list holds plain pointers, not ownership; the destructor of CWnd takes the entry out
        // again.
        state->controls.push_back(owner);
    }
    return control;
}
