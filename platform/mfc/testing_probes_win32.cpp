// The probes of testing.h over Win32: what a user does to a running dialog, done with the
// messages the system itself sends, and what a user sees, read from the real controls.
// DROPFILES, the block a shell drop hands over.
#include <shlobj.h>

#include <algorithm>
#include <string>

#include "platform/mfc/dialog.h"
#include "platform/mfc/testing.h"
#include "platform/mfc/ui_seam.h"
#include "platform/mfc/window_win32.h"
#include "platform/win32/commctrl.h"

namespace mfc_testing {
namespace {

CString TextOf(HWND hWnd) {
    if (hWnd == nullptr) return CString();
    const int length = ::GetWindowTextLengthW(hWnd);
    CString text;
    const int copied = ::GetWindowTextW(hWnd, text.GetBuffer(length), length + 1);
    text.ReleaseBuffer(copied);
    return text;
}

}  // namespace

CString WindowText(CWnd& dialog) { return TextOf(dialog.m_hWnd); }

CString ControlText(CWnd& dialog, int id) { return TextOf(::GetDlgItem(dialog.m_hWnd, id)); }

// WM_SETTEXT then the edit's change notice, as typing raises it.
void SetControlText(CWnd& dialog, int id, LPCWSTR text) {
    HWND control = ::GetDlgItem(dialog.m_hWnd, id);
    if (control != nullptr && ::SetWindowTextW(control, text)) {
        ::SendMessageW(dialog.m_hWnd, WM_COMMAND, MAKEWPARAM(id, EN_CHANGE),
                       reinterpret_cast<LPARAM>(control));
    }
}

bool ControlExists(CWnd& dialog, int id) { return ::GetDlgItem(dialog.m_hWnd, id) != nullptr; }

bool ControlVisible(CWnd& dialog, int id) {
    HWND control = ::GetDlgItem(dialog.m_hWnd, id);
    return control != nullptr && (::GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) != 0;
}

bool IsDefaultButton(CWnd& dialog, int id) {
    const LRESULT answer = ::SendMessageW(dialog.m_hWnd, DM_GETDEFID, 0, 0);
    return HIWORD(answer) == DC_HASDEFID && LOWORD(answer) == id;
}

CRect ControlRect(CWnd& dialog, int id) {
    RECT rect{};
    HWND control = ::GetDlgItem(dialog.m_hWnd, id);
    if (control == nullptr || !::GetWindowRect(control, &rect)) return CRect();
    ::MapWindowPoints(nullptr, dialog.m_hWnd, reinterpret_cast<POINT*>(&rect), 2);
    return CRect(rect.left, rect.top, rect.right, rect.bottom);
}

// A window manager activates a newly shown window when it gets to it; until then no window of the
// program has the focus. The answer waits for the activation (a busy machine may take a while).
int FocusedControlId(CWnd& dialog) {
    PumpUntil([&] { return ::GetActiveWindow() == dialog.m_hWnd; }, 5000);
    HWND focus = ::GetFocus();
    if (focus == nullptr || ::GetParent(focus) != dialog.m_hWnd) return 0;
    return ::GetDlgCtrlID(focus);
}

CRect ClientRect(CWnd& dialog) {
    RECT rect{};
    if (!::GetClientRect(dialog.m_hWnd, &rect)) return CRect();
    return CRect(rect.left, rect.top, rect.right, rect.bottom);
}

bool WindowEnabled(CWnd& dialog) { return ::IsWindowEnabled(dialog.m_hWnd) != FALSE; }

int ProgressPercent(CWnd& dialog, int id) {
    HWND bar = ::GetDlgItem(dialog.m_hWnd, id);
    if (bar == nullptr) return -1;
    const LRESULT low = ::SendMessageW(bar, PBM_GETRANGE, TRUE, 0);
    const LRESULT high = ::SendMessageW(bar, PBM_GETRANGE, FALSE, 0);
    const LRESULT pos = ::SendMessageW(bar, PBM_GETPOS, 0, 0);
    if (high <= low) return 0;
    return static_cast<int>((pos - low) * 100 / (high - low));
}

void SetFocusTo(CWnd& dialog, int id) {
    if (HWND control = ::GetDlgItem(dialog.m_hWnd, id)) {
        ::SendMessageW(dialog.m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
    }
}

// A click as the button reports it to its dialog.
void ClickButton(CWnd& dialog, int id) {
    if (HWND button = ::GetDlgItem(dialog.m_hWnd, id)) {
        ::SendMessageW(button, BM_CLICK, 0, 0);
    }
}

// The close box's system command, as the frame sends it.
void ClickCloseBox(CWnd& dialog) { ::SendMessageW(dialog.m_hWnd, WM_SYSCOMMAND, SC_CLOSE, 0); }

bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    const ULONGLONG end = ::GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
    while (!done()) {
        if (::GetTickCount64() >= end) return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    return true;
}

}  // namespace mfc_testing

namespace mfc_testing {
namespace {

// The path of a file:// URI of a text/uri-list line: percent escapes decoded as UTF-8.
std::wstring PathOfUri(const std::string& uri) {
    std::string path = uri.rfind("file://", 0) == 0 ? uri.substr(7) : uri;
    std::string bytes;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size()) {
            bytes += static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            bytes += path[i];
        }
    }
    const int needed =
        ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(needed > 0 ? needed : 0), L'\0');
    if (needed > 0) {
        ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(),
                              needed);
    }
    return wide;
}

// The system's menu, opened where a user would, with the chosen item sent as a system command.
void OpenSystemMenu(CWnd& dialog) {
    CMenu* menu = dialog.GetSystemMenu(FALSE);
    if (menu == nullptr) return;
    const UINT id = mfc_impl::Seam().TrackPopupMenu(dialog.m_hWnd, *menu, 0, 0);
    if (id != 0) {
        ::SendMessageW(dialog.m_hWnd, WM_SYSCOMMAND, id, 0);
    }
}

}  // namespace

std::vector<int> ControlIds(CWnd& dialog) {
    std::vector<int> ids;
    for (HWND child = ::GetWindow(dialog.m_hWnd, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
        ids.push_back(static_cast<int>(static_cast<short>(::GetDlgCtrlID(child))));
    }
    return ids;
}

// Each key as the system hands it to the dialog: Return and Esc through the dialog manager's
// keyboard handling, Alt+F4 as the system key the frame turns into SC_CLOSE, F1 as the help
// request, Alt+Space as the system menu.
void PressKey(CWnd& dialog, Key key) {
    // A key reaches the focus of the active window. Until the window manager activates a newly
    // shown dialog, the focus is on none of its controls, and Return would fall to the default
    // button whichever control the dialog gives the focus to.
    PumpUntil(
        [&] {
            HWND focus = ::GetFocus();
            return ::GetActiveWindow() == dialog.m_hWnd && focus != nullptr &&
                   (focus == dialog.m_hWnd || ::IsChild(dialog.m_hWnd, focus));
        },
        5000);
    HWND focus = ::GetFocus();
    if (focus == nullptr) focus = dialog.m_hWnd;
    MSG msg{focus, WM_KEYDOWN, 0, 1, 0, {0, 0}};
    switch (key) {
        case Key::Return:
            msg.wParam = VK_RETURN;
            ::IsDialogMessageW(dialog.m_hWnd, &msg);
            break;
        case Key::Escape:
            msg.wParam = VK_ESCAPE;
            ::IsDialogMessageW(dialog.m_hWnd, &msg);
            break;
        case Key::AltF4:
            ::SendMessageW(dialog.m_hWnd, WM_SYSKEYDOWN, VK_F4, LPARAM{1} | (LPARAM{1} << 29));
            break;
        case Key::F1: {
            HELPINFO info{sizeof(info), HELPINFO_WINDOW, ::GetDlgCtrlID(focus), focus, 0, {0, 0}};
            ::SendMessageW(dialog.m_hWnd, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
            break;
        }
        case Key::AltSpace:
            OpenSystemMenu(dialog);
            break;
    }
}

void RightClickBackground(CWnd& dialog) { OpenSystemMenu(dialog); }

// As the shell drops: a DROPFILES block in global memory, to the first window from the target up
// that accepts files.
bool DropFiles(CWnd& dialog, int id, const std::string& uriList) {
    HWND target = id == 0 ? dialog.m_hWnd : ::GetDlgItem(dialog.m_hWnd, id);
    while (target != nullptr && (::GetWindowLongW(target, GWL_EXSTYLE) & WS_EX_ACCEPTFILES) == 0) {
        target = ::GetParent(target);
    }
    if (target == nullptr) return false;
    std::wstring paths;
    size_t start = 0;
    while (start < uriList.size()) {
        size_t end = uriList.find("\r\n", start);
        if (end == std::string::npos) end = uriList.size();
        if (end > start) paths += PathOfUri(uriList.substr(start, end - start)) + L'\0';
        start = end + 2;
    }
    paths += L'\0';
    const size_t bytes = sizeof(DROPFILES) + paths.size() * sizeof(wchar_t);
    HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    if (memory == nullptr) return false;
    auto* drop = static_cast<DROPFILES*>(::GlobalLock(memory));
    if (drop == nullptr) {
        ::GlobalFree(memory);
        return false;
    }
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    std::copy(paths.begin(), paths.end(),
              reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(drop) + sizeof(DROPFILES)));
    ::GlobalUnlock(memory);
    // The handler releases the drop with DragFinish.
    ::SendMessageW(target, WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
    return true;
}

}  // namespace mfc_testing
