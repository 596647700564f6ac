// What stands behind the layer's handles: the toolkit window of a dialog or the widget of a
// control, a loaded icon, a device context, a drop of files. Private to the layer (and its test
// probes).
#pragma once

#include <wx/dc.h>
#include <wx/dialog.h>
#include <wx/iconbndl.h>
#include <wx/timer.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/mfc/menu.h"
#include "platform/mfc/resources.h"
#include "platform/mfc/toolkit.h"

class CWnd;

struct HICON__ {
    wxIconBundle bundle;
};

struct HDC__ {
    wxDC* dc = nullptr;
    wxBitmap offscreen;  // the target when the context is not a paint event's
};

struct HDROP__ {
    std::vector<std::wstring> files;
};

// A dialog's handle has its window; a control's handle (made by DDX_Control) has only its widget
// and its owner, the CWnd attached to it, and lives as long as the dialog's window.
struct HWND__ {
    wxDialog* window = nullptr;
    wxWindow* control = nullptr;
    const AFX_DLGTEMPLATE* dialogTemplate = nullptr;
    CWnd* owner = nullptr;
    std::vector<std::unique_ptr<HWND__>> controls;
    std::map<UINT_PTR, std::unique_ptr<wxTimer>> timers;
    CMenu systemMenu;
    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;
    int defaultId = 1;  // IDOK unless a default push button says otherwise
    // Set while the toolkit's paint event is being handled.
    bool inPaintEvent = false;
    // Set when the base WM_PAINT handling ran, so that the toolkit paints as usual.
    bool paintByDefault = false;
    bool dropHandlersBound = false;
    bool inModalLoop = false;
    bool endRequested = false;
    int result = 0;
};

namespace mfc_impl {

// Makes the window of a dialog template (hidden until the modal loop shows it). Null with a trace
// line when a control's class is unknown.
HWND CreateDialogWindow(CWnd* owner, const AFX_DLGTEMPLATE& dialogTemplate, HWND parent);
// Creates the toolkit window of hWnd's template with its controls (dialog_builder_wx.cpp); false
// with a trace line when a control's class is unknown.
bool BuildDialogWindow(wxDialog* window, HWND hWnd, wxWindow* parent);
// Destroys the window and clears its owner's m_hWnd, under HandleLock.
void DestroyDialogWindow(HWND hWnd);
// Shows the window and runs its modal loop; gives the focus to the first tab-stop control first
// when focusFirst is set.
int RunModalLoop(HWND hWnd, bool focusFirst);
void EndModalLoop(HWND hWnd, int result);
wxWindow* FindControl(HWND hWnd, int id);
// The template's item for control id; null when there is none.
const AFX_DLGITEM* TemplateItem(HWND hWnd, int id);
void ApplyIcons(HWND hWnd);
// WM_TIMER with id every elapse milliseconds, until StopTimer or the window goes.
void StartTimer(HWND hWnd, UINT_PTR id, UINT elapse);
bool StopTimer(HWND hWnd, UINT_PTR id);
// Files dropped on the window or any of its controls arrive as WM_DROPFILES.
void AcceptDroppedFiles(HWND hWnd, bool accept);

// The window of the innermost modal dialog that is running; null when none is.
wxDialog* InnermostModalWindow();

// The message box AfxMessageBox shows, sized to its text and its title; not shown yet.
std::unique_ptr<wxDialog> MakeMessageBox(wxWindow* parent, const CString& text,
                                         const CString& title, UINT type);
// The width a window manager's title bar needs for the title with the window's icon and buttons
// beside it (measured in a bold face of the desktop's size, as title bars use).
int MessageBoxTitleWidth(const wxWindow& box, const wxString& title);

}  // namespace mfc_impl
