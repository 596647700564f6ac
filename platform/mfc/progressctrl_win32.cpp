// A progress bar over the common controls' progress bar messages.
#include "platform/mfc/toolkit.h"
#include "platform/win32/commctrl.h"

void mfc_impl::ShowProgressRange(HWND hWnd, int lower, int upper) {
    ::SendMessageW(hWnd, PBM_SETRANGE32, static_cast<WPARAM>(lower), static_cast<LPARAM>(upper));
}

void mfc_impl::ShowProgressPos(HWND hWnd, int /*lower*/, int pos) {
    ::SendMessageW(hWnd, PBM_SETPOS, static_cast<WPARAM>(pos), 0);
}
