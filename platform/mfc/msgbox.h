// The application's modal message box.
#pragma once

#include "platform/win32/winuser.h"

// Shows the text in a modal box over the running dialog, with the application's name as the
// caption, and returns the button pressed (IDOK for MB_OK). Without an icon flag, MB_OK and
// MB_OKCANCEL get the exclamation icon and MB_YESNO the question icon, as MFC does.
int AfxMessageBox(LPCTSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);
