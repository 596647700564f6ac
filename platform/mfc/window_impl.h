// What stands behind the layer's handles: the toolkit window of a CWnd, a loaded icon, a device
// context. Private to the layer (and its test probes).
#pragma once

#include <wx/dc.h>
#include <wx/dialog.h>
#include <wx/iconbndl.h>

#include <vector>

#include "platform/mfc/menu.h"
#include "platform/mfc/resources.h"

class CWnd;

struct HICON__ {
    wxIconBundle bundle;
};

struct HDC__ {
    wxDC* dc = nullptr;
    wxBitmap offscreen;  // the target when the context is not a paint event's
};

struct HWND__ {
    wxDialog* window = nullptr;
    const AFX_DLGTEMPLATE* dialogTemplate = nullptr;
    CWnd* owner = nullptr;
    CMenu systemMenu;
    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;
    int defaultId = 1;  // IDOK unless a default push button says otherwise
    // Set while the toolkit's paint event is being handled.
    bool inPaintEvent = false;
    // Set when the base WM_PAINT handling ran, so that the toolkit paints as usual.
    bool paintByDefault = false;
    bool inModalLoop = false;
    bool endRequested = false;
    int result = 0;
};

namespace mfc_impl {

// Makes the window of a dialog template (hidden until the modal loop shows it). Null with a trace
// line when a control's class is unknown.
HWND CreateDialogWindow(CWnd* owner, const AFX_DLGTEMPLATE& dialogTemplate, HWND parent);
// Creates the toolkit window of hWnd's template with its controls (dialog_builder.cpp); false
// with a trace line when a control's class is unknown.
bool BuildDialogWindow(wxDialog* window, HWND hWnd, wxWindow* parent);
void DestroyDialogWindow(HWND hWnd);
// Shows the window and runs its modal loop; gives the focus to the first tab-stop control first
// when focusFirst is set.
int RunModalLoop(HWND hWnd, bool focusFirst);
void EndModalLoop(HWND hWnd, int result);
wxWindow* FindControl(HWND hWnd, int id);
void ApplyIcons(HWND hWnd);

// The modal dialogs that are running, innermost last.
std::vector<HWND>& ModalStack();

// Icons of the resource table, loaded once and kept until ReleaseIcons.
HICON LoadIconResource(UINT id);
void ReleaseIcons();

}  // namespace mfc_impl
