// Common-control registration. GTK's widgets need no registration; the call is kept so that the
// start-up code reads as on Windows and still checks its argument as Windows does.
#pragma once

#include "platform/win32/win32.h"

#ifdef _WIN32
// The real common controls: InitCommonControlsEx registers the progress bar's window class.
#include <commctrl.h>
#else

struct INITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
};
using LPINITCOMMONCONTROLSEX = INITCOMMONCONTROLSEX*;

constexpr DWORD ICC_WIN95_CLASSES = 0x000000FF;

// TRUE when the structure is well formed (its size field matches), FALSE otherwise.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce);
#endif  // _WIN32
