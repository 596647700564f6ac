// What the Win32 backend keeps beside a dialog's real window: the CDialog it belongs to, its
// system menu as a CMenu, the controls attached with DDX_Control and the state of its modal loop.
// Private to the layer (and its test library).
#pragma once

#include <span>
#include <vector>

#include "platform/mfc/menu.h"
#include "platform/mfc/resources.h"
#include "platform/mfc/toolkit.h"
#include "platform/win32/winuser.h"

class CDialog;
class CWnd;

namespace mfc_impl {

struct DialogState {
    CDialog* dialog = nullptr;
    const AFX_DLGTEMPLATE* dialogTemplate = nullptr;
    HWND hWnd = nullptr;
    CMenu systemMenu;
    std::vector<CWnd*> controls;  // attached by DDX_Control; detached when the window goes
    bool ended = false;
    int result = 0;
    // The message CWnd::DefWindowProc is handing to the dialog manager's default handling, which
    // first offers it to the dialog procedure again: that one offer is declined. Other messages
    // sent meanwhile (WM_CLOSE from SC_CLOSE's default) are routed as usual.
    struct Offer {
        bool pending = false;
        UINT message = 0;
        WPARAM wParam = 0;
        LPARAM lParam = 0;
    } decline;
};

// The state of a dialog window made by this layer; null for any other window (controls too).
DialogState* StateOf(HWND hWnd);

// The in-memory DLGTEMPLATEEX of a template, as CreateDialogIndirectParamW reads it: 16-bit
// units, the header and every item aligned on 32 bits from the start. Control classes are given
// by name; an SS_ICON static names its icon by ordinal.
std::vector<WORD> BuildDialogTemplate(const AFX_DLGTEMPLATE& dialogTemplate);

// The window of the innermost modal dialog that is running; null when none is.
HWND InnermostModalWindow();

// The image of the system icon size with the most colours from an .ico file's bytes; null when
// there is none or the bytes are no icon.
HICON IconFromIcoBytes(std::span<const unsigned char> ico);

}  // namespace mfc_impl
