// What each toolkit gives the files that both share: the calls whose bodies differ between
// wxWidgets (the *_wx.cpp files) and Win32 (the *_win32.cpp files) while what surrounds them is the
// same. Private to the layer (and its test library).
#pragma once

#include <mutex>

#include "platform/mfc/resources.h"
#include "platform/win32/winuser.h"

class CDialog;
class CString;
class CWnd;

namespace mfc_impl {

struct PaintState;

// Makes the window of a dialog template owned by owner, runs OnInitDialog and the modal loop,
// and destroys the window; the value given to EndDialog, or -1 with a trace line when the window
// cannot be made. nIDTemplate names the dialog in those lines.
INT_PTR RunDialog(CDialog& dialog, UINT nIDTemplate, const AFX_DLGTEMPLATE& dialogTemplate,
                  HWND owner);

// Exchanges the text of the edit control id of hWnd's dialog with value: into value when save is
// set, else into the control (raising no change). False when the dialog has no such edit.
bool ExchangeEditText(HWND hWnd, int id, CString& value, bool save);
// The handle of control id for DDX_Control, attached to owner until the dialog's window goes;
// null when there is no such control.
HWND AttachControl(HWND hWnd, int id, CWnd* owner);

// Shows a progress bar's range, and its position within the range.
void ShowProgressRange(HWND hWnd, int lower, int upper);
void ShowProgressPos(HWND hWnd, int lower, int pos);

// Begins painting hWnd: the context, null when there is none; state is what EndPaint needs.
HDC BeginPaint(HWND hWnd, PaintState*& state);
void EndPaint(HDC hdc, PaintState* state);

// The application's main window pointer does not outlive the main window's window.
void ForgetMainWindow(const CWnd* window);

// Held while a dialog's handle goes and while another thread posts to it, so that a message
// posted as the window goes is dropped instead of reaching a deleted window or a reused handle.
std::mutex& HandleLock();

// Icons by resource id (on Windows the program's own resources first), loaded once and kept until
// ReleaseIcons.
HICON LoadIconResource(UINT id);
void ReleaseIcons();

}  // namespace mfc_impl
