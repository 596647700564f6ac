// Hooks and probes for unattended tests of dialog code, in the test-only library zv_mfc_testing
// (the program never links it). A hook answers in the user's place: message boxes, the system
// menu and modal loops report to it instead of waiting. The probes act on a running dialog as a
// user would (keys, clicks, typing) and read what a user would see.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/mfc/cstring.h"
#include "platform/mfc/dc.h"
#include "platform/mfc/menu.h"

class CWnd;
class CDialog;

namespace mfc_testing {

// Receives each trace line instead of standard error; an empty function restores the default.
using TraceSink = std::function<void(const CString& text)>;
void SetTraceSink(TraceSink sink);
// Failed ASSERTs (the layer's and the toolkit's) since the first use of a hook of this file.
int AssertionFailureCount();

// Called instead of showing a message box; returns the button "pressed".
using MessageBoxHook = std::function<int(const CString& text, UINT type)>;
void SetMessageBoxHook(MessageBoxHook hook);

// Called once each modal dialog is shown and its loop runs; the hook may act on it and end it.
using ModalHook = std::function<void(CDialog& dialog)>;
void SetModalHook(ModalHook hook);

// Called instead of showing the system menu; returns the id chosen, 0 for none.
using PopupMenuHook = std::function<UINT(const CMenu& menu)>;
void SetPopupMenuHook(PopupMenuHook hook);

// Probes of a dialog that has a window.
CString WindowText(CWnd& dialog);
CString ControlText(CWnd& dialog, int id);
void SetControlText(CWnd& dialog, int id, LPCWSTR text);  // as if typed
bool ControlExists(CWnd& dialog, int id);
bool ControlVisible(CWnd& dialog, int id);
bool IsDefaultButton(CWnd& dialog, int id);
CRect ControlRect(CWnd& dialog, int id);    // pixels, client coordinates
std::vector<int> ControlIds(CWnd& dialog);  // template order, which is the tab order
int FocusedControlId(CWnd& dialog);         // 0 when no control has the focus
CRect ClientRect(CWnd& dialog);
// Whether the dialog's window takes input (a modal dialog above it disables it).
bool WindowEnabled(CWnd& dialog);
// A progress bar's position as the bar shows it, in percent of its range; -1 without one.
int ProgressPercent(CWnd& dialog, int id);

void SetFocusTo(CWnd& dialog, int id);

enum class Key { Return, Escape, AltSpace, AltF4, F1 };
// Delivers the key as the toolkit delivers a key press to the dialog.
void PressKey(CWnd& dialog, Key key);
void ClickButton(CWnd& dialog, int id);
// The window manager's close request (close box, Alt+F4 handled by the window manager), as GDK
// delivers it: GTK and the toolkit drop it while another modal dialog runs above the dialog.
void ClickCloseBox(CWnd& dialog);
void RightClickBackground(CWnd& dialog);
// Drops files on control id (0: the dialog's background) as a file manager does: uriList is the
// text/uri-list it sends ("file:///tmp/a%20b\r\n..."). False when the target takes no files.
bool DropFiles(CWnd& dialog, int id, const std::string& uriList);

// Runs the toolkit's events (timers, posted messages, painting) until done answers true or
// timeoutMs passes; whether done answered true. For a scenario that waits for work of another
// thread while its dialog runs.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs);

// Minimised windows are not painted on GTK; this makes IsIconic answer as for one.
void SetIconic(CWnd& dialog, bool iconic);
void SetClientSize(CWnd& dialog, int width, int height);

struct DrawnIcon {
    HICON icon;
    int x;
    int y;
};
// The icons CDC::DrawIcon drew since the last call; recording starts with the first call.
std::vector<DrawnIcon> TakeDrawnIcons();

// The message box AfxMessageBox would show for the text and type, made and measured but never
// shown: its frame, and its title's extent in a bold face of the desktop's size.
struct MessageBoxLook {
    CString title;
    CString text;  // as the box shows it
    int width;     // pixels, the client area
    int titleTextWidth;
    int titleTextHeight;
    bool minimizeBox;
    bool maximizeBox;
    bool closeBox;
    bool resizable;
    int buttons;
};
MessageBoxLook LookOfMessageBox(const CString& text, UINT type);

// The images of an icon, as (width, height) pairs.
std::vector<std::pair<int, int>> IconSizes(HICON icon);

}  // namespace mfc_testing
