// Modal dialogs over the dialog manager: the template is made into a DLGTEMPLATEEX, the window is
// created with CreateDialogIndirectParamW and runs in a modal loop of the layer's own (with the
// owner disabled, as DialogBox does), so that a test seam can stand in for the loop and a dialog
// ended under another modal dialog ends once that one has.
#include <string_view>

#include "platform/mfc/dialog.h"
#include "platform/mfc/trace.h"
#include "platform/mfc/ui_seam.h"
#include "platform/mfc/winapp.h"
#include "platform/mfc/window_win32.h"

namespace mfc_impl {
namespace {

constexpr wchar_t kStateProperty[] = L"zolvane.mfc.dialog";

std::vector<HWND>& ModalWindows() {
    static std::vector<HWND> windows;
    return windows;
}

// The messages the program's maps may handle; every other message gets the dialog manager's
// default, so that the dialog procedure's special return values (colours, WM_INITDIALOG) keep
// their meaning.
bool Routed(UINT message) {
    switch (message) {
        case WM_COMMAND:
        case WM_SYSCOMMAND:
        case WM_PAINT:
        case WM_ICONERASEBKGND:
        case WM_QUERYDRAGICON:
        case WM_CLOSE:
        case WM_TIMER:
        case WM_DROPFILES:
            return true;
        default:
            return message >= WM_APP;
    }
}

// MFC centres a dialog on its owner, or on the screen's work area, unless it placed itself.
void Centre(HWND hWnd, HWND owner) {
    RECT window{};
    RECT area{};
    if (!::GetWindowRect(hWnd, &window)) {
        return;
    }
    if (owner == nullptr || !::GetWindowRect(owner, &area) || ::IsIconic(owner)) {
        if (!::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0)) {
            return;
        }
    }
    const LONG width = window.right - window.left;
    const LONG height = window.bottom - window.top;
    const LONG x = area.left + (area.right - area.left - width) / 2;
    const LONG y = area.top + (area.bottom - area.top - height) / 2;
    if (!::SetWindowPos(hWnd, nullptr, x < 0 ? 0 : x, y < 0 ? 0 : y, 0, 0,
                        SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) {
        TRACE(traceAppMsg, 0, L"SetWindowPos failed: %lu\n", ::GetLastError());
    }
}

// The controls the layer's templates may hold, as on Linux; a dialog naming another class is not
// made, whether or not the system would know it.
bool SupportedClass(LPCWSTR windowClass) {
    const std::wstring_view name(windowClass != nullptr ? windowClass : L"");
    for (const std::wstring_view known : {L"BUTTON", L"STATIC", L"EDIT", L"msctls_progress32"}) {
        if (name.size() == known.size() &&
            ::CompareStringOrdinal(name.data(), static_cast<int>(name.size()), known.data(),
                                   static_cast<int>(known.size()), TRUE) == CSTR_EQUAL) {
            return true;
        }
    }
    return false;
}

INT_PTR CALLBACK DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* state = reinterpret_cast<DialogState*>(lParam);
        if (!::SetPropW(hWnd, kStateProperty, state)) {
            TRACE(traceAppMsg, 0, L"Error: SetProp failed: %lu\n", ::GetLastError());
            return FALSE;
        }
        state->hWnd = hWnd;
        {
            const std::lock_guard<std::mutex> lock(HandleLock());
            state->dialog->m_hWnd = hWnd;
        }
        state->systemMenu.m_hMenu = ::GetSystemMenu(hWnd, FALSE);
        const BOOL focusFirst = state->dialog->OnInitDialog();
        if (state->dialogTemplate->x == 0 && state->dialogTemplate->y == 0) {
            Centre(hWnd, ::GetWindow(hWnd, GW_OWNER));
        }
        if (!focusFirst || state->ended) {
            return FALSE;
        }
        // The first tab stop gets the focus the way the dialog manager moves it (WM_NEXTDLGCTL),
        // so that a push button that gets it is the default one, and Enter presses it; the
        // creation code's own plain SetFocus would leave the template's default button default.
        if (HWND first = ::GetNextDlgTabItem(hWnd, nullptr, FALSE); first != nullptr) {
            ::SendMessageW(hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(first), TRUE);
        }
        return FALSE;
    }
    DialogState* state = StateOf(hWnd);
    if (state == nullptr || state->dialog == nullptr) {
        return FALSE;
    }
    if (const DialogState::Offer& offer = state->decline;
        offer.pending && offer.message == message && offer.wParam == wParam &&
        offer.lParam == lParam) {
        state->decline.pending = false;
        return FALSE;
    }
    if (message == WM_HELP) {
        // MFC turns the help request (F1) into the help command, for the dialog and then the
        // application.
        state->dialog->WindowProc(WM_COMMAND, MAKEWPARAM(ID_HELP, 0), 0);
        ::SetWindowLongPtrW(hWnd, DWLP_MSGRESULT, TRUE);
        return TRUE;
    }
    if (!Routed(message)) {
        return FALSE;
    }
    const LRESULT result = state->dialog->WindowProc(message, wParam, lParam);
    if (message == WM_QUERYDRAGICON) {
        return static_cast<INT_PTR>(result);
    }
    ::SetWindowLongPtrW(hWnd, DWLP_MSGRESULT, result);
    return TRUE;
}

}  // namespace

DialogState* StateOf(HWND hWnd) {
    return hWnd != nullptr ? static_cast<DialogState*>(::GetPropW(hWnd, kStateProperty)) : nullptr;
}

HWND InnermostModalWindow() { return ModalWindows().empty() ? nullptr : ModalWindows().back(); }

int UiSeam::RunModal(HWND hWnd) {
    DialogState* state = StateOf(hWnd);
    // Ended in OnInitDialog: never shown.
    if (state->ended) {
        return state->result;
    }
    ::ShowWindow(hWnd, SW_SHOWNORMAL);
    ModalWindows().push_back(hWnd);
    MSG msg;
    while (!state->ended) {
        const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == -1) {
            TRACE(traceAppMsg, 0, L"Error: GetMessage failed: %lu\n", ::GetLastError());
            state->result = -1;
            break;
        }
        if (got == 0) {
            // The quit request is for the loop that runs the program; it is passed on.
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            state->result = IDCANCEL;
            break;
        }
        if (!::IsDialogMessageW(hWnd, &msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    ModalWindows().pop_back();
    return state->result;
}

UINT UiSeam::TrackPopupMenu(HWND hWnd, const CMenu& menu, int x, int y) {
    POINT point{x, y};
    if (menu.m_hMenu == nullptr || !::ClientToScreen(hWnd, &point)) {
        return 0;
    }
    return static_cast<UINT>(::TrackPopupMenuEx(menu.m_hMenu, TPM_RETURNCMD | TPM_NONOTIFY, point.x,
                                                point.y, hWnd, nullptr));
}

}  // namespace mfc_impl

INT_PTR mfc_impl::RunDialog(CDialog& dialog, UINT nIDTemplate,
                            const AFX_DLGTEMPLATE& dialogTemplate, HWND owner) {
    for (const AFX_DLGITEM& item : dialogTemplate.items) {
        if (!SupportedClass(item.windowClass)) {
            TRACE(traceAppMsg, 0, L"Error: dialog %u: unknown control class %s.\n", nIDTemplate,
                  item.windowClass);
            return -1;
        }
    }
    // Shown by the modal loop, once OnInitDialog has run and has not ended the dialog.
    AFX_DLGTEMPLATE hidden = dialogTemplate;
    hidden.style &= ~WS_VISIBLE;
    const std::vector<WORD> data = BuildDialogTemplate(hidden);
    DialogState state;
    state.dialog = &dialog;
    state.dialogTemplate = &dialogTemplate;
    HWND hWnd = ::CreateDialogIndirectParamW(::GetModuleHandleW(nullptr),
                                             reinterpret_cast<LPCDLGTEMPLATEW>(data.data()), owner,
                                             DialogProc, reinterpret_cast<LPARAM>(&state));
    if (hWnd == nullptr) {
        TRACE(traceAppMsg, 0, L"Error: the dialog %u cannot be created: error %lu.\n", nIDTemplate,
              ::GetLastError());
        const std::lock_guard<std::mutex> lock(HandleLock());
        dialog.m_hWnd = nullptr;
        return -1;
    }
    // The owner takes no input while the dialog runs, as under DialogBox.
    const bool ownerWasEnabled = owner != nullptr && ::IsWindowEnabled(owner);
    if (ownerWasEnabled) {
        ::EnableWindow(owner, FALSE);
    }
    const int result = Seam().RunModal(hWnd);
    // The owner is enabled before the dialog goes, so that the activation returns to it.
    if (ownerWasEnabled) {
        ::EnableWindow(owner, TRUE);
    }
    for (CWnd* control : state.controls) {
        control->m_hWnd = nullptr;
    }
    {
        const std::lock_guard<std::mutex> lock(HandleLock());
        ::RemovePropW(hWnd, kStateProperty);
        dialog.m_hWnd = nullptr;
    }
    if (!::DestroyWindow(hWnd)) {
        TRACE(traceAppMsg, 0, L"Error: DestroyWindow failed: %lu\n", ::GetLastError());
    }
    ForgetMainWindow(&dialog);
    return result;
}

void CDialog::EndDialog(int nResult) {
    mfc_impl::DialogState* state = m_hWnd != nullptr ? mfc_impl::StateOf(m_hWnd) : nullptr;
    if (state == nullptr) {
        return;
    }
    state->ended = true;
    state->result = nResult;
    // Wakes the modal loop, which notices the end once the current message has been handled.
    if (!::PostMessageW(m_hWnd, WM_NULL, 0, 0)) {
        TRACE(traceAppMsg, 0, L"Error: PostMessage failed: %lu\n", ::GetLastError());
    }
}
