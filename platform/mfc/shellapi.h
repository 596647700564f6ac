// Files dropped on a window, as the shell hands them over: WM_DROPFILES carries an HDROP, which
// DragQueryFile reads and DragFinish releases. Here the dialog window makes the HDROP from the
// toolkit's drop (a file manager's file:// URIs already turned into local paths).
#pragma once

#include "platform/win32/winuser.h"

#ifdef _WIN32
// The shell's own: WM_DROPFILES carries a real HDROP.
#include <shellapi.h>
#else

struct HDROP__;
using HDROP = HDROP__*;

// With iFile 0xFFFFFFFF, the number of files. Otherwise file iFile's path: its length in
// characters (no terminator) when lpszFile is null, else the characters copied into lpszFile,
// which holds cch characters with the terminator (a longer path is cut). 0 for a bad index.
UINT DragQueryFile(HDROP hDrop, UINT iFile, LPWSTR lpszFile, UINT cch);
// Releases the drop; the handle is invalid afterwards.
void DragFinish(HDROP hDrop);
#endif  // _WIN32
