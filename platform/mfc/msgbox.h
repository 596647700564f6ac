// The application's modal message box.
#pragma once

#include "platform/win32/winuser.h"

// Shows the text in a modal box with an OK button (MB_OK, the only type) over the running dialog,
// with the application's name as the caption, and returns IDOK once it is closed. Without an
// icon flag the box gets the exclamation icon, as MFC gives an OK box.
int AfxMessageBox(LPCTSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);
