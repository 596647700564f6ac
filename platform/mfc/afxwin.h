// The MFC layer as the application includes it: the pieces of afxwin.h, afxdialogex.h, afxcmn.h and
// their neighbours that the program uses, over wxWidgets. See README.md for what is there and what
// differs from MFC.
#pragma once

#include "platform/mfc/cmdtarget.h"
#include "platform/mfc/cstring.h"
#include "platform/mfc/dc.h"
#include "platform/mfc/dialog.h"
#include "platform/mfc/menu.h"
#include "platform/mfc/message_map.h"
#include "platform/mfc/msgbox.h"
#include "platform/mfc/progressctrl.h"
#include "platform/mfc/resources.h"
#include "platform/mfc/shellapi.h"
#include "platform/mfc/trace.h"
#include "platform/mfc/winapp.h"
#include "platform/mfc/wnd.h"
#include "platform/win32/commctrl.h"
#include "platform/win32/winuser.h"
