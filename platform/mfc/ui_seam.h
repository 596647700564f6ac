// The points where the layer meets the person in front of the screen: boxes and menus that wait
// for an answer, the modal loop, what is drawn, what is traced. Each method's own body is the
// real behaviour (defined beside the code it belongs to); a test library installs a subclass
// that answers for the user and records what was shown. The program installs none.
#pragma once

#include "platform/mfc/cstring.h"
#include "platform/mfc/menu.h"
#include "platform/win32/winuser.h"

namespace mfc_impl {

class UiSeam {
public:
    virtual ~UiSeam() = default;

    // Shows a message box over the innermost running dialog and returns the button pressed
    // (msgbox_wx.cpp, msgbox_win32.cpp).
    virtual int MessageBox(const CString& text, UINT type);
    // Shows the dialog's window and runs its modal loop until EndModalLoop; returns its result
    // (dialog_window_wx.cpp, dialog_win32.cpp).
    virtual int RunModal(HWND hWnd);
    // Shows the menu as a popup at (x, y) of the client area; the id chosen, 0 for none
    // (dialog_window_wx.cpp, dialog_win32.cpp).
    virtual UINT TrackPopupMenu(HWND hWnd, const CMenu& menu, int x, int y);
    // Draws the icon's image of the system icon size at (x, y) (dc_*.cpp).
    virtual void DrawIcon(HDC hdc, HICON icon, int x, int y);
    // Whether the window is minimised (wnd_wx.cpp, wnd_win32.cpp).
    virtual bool IsIconic(HWND hWnd);
    // One trace line, to standard error (trace.cpp).
    virtual void Trace(const CString& text);
    // A failed ASSERT: a trace line with the place (trace.cpp).
    virtual void AssertionFailed(const char* file, int line);
};

// The seam in use: the real one unless a test installed its own.
UiSeam& Seam();
// Installs a seam (null: the real one again); returns the previous one.
UiSeam* InstallSeam(UiSeam* seam);

}  // namespace mfc_impl
