// Resources as data: dialog templates, the string table and icons, in the shape a resource script
// gives them on Windows (ids, styles, positions and sizes in dialog units). The program registers
// one table of them; the layer reads templates from it when a dialog is created.
#pragma once

#include <cstddef>
#include <span>

#include "platform/win32/winuser.h"

// One control of a dialog template.
struct AFX_DLGITEM {
    LPCWSTR windowClass;  // L"BUTTON", L"STATIC" or L"EDIT"
    int id;
    LPCWSTR text;  // null: no text
    DWORD style;   // WS_*, BS_*, SS_*, ES_*
    DWORD exStyle;
    short x, y, cx, cy;  // dialog units
    UINT imageId;        // the icon of an SS_ICON static; 0 otherwise
};

struct AFX_DLGTEMPLATE {
    UINT id;
    DWORD style;
    DWORD exStyle;
    short x, y, cx, cy;  // dialog units; cx and cy are the client area
    LPCWSTR caption;
    LPCWSTR fontFace;  // with DS_SETFONT
    WORD pointSize;
    WORD weight;
    BYTE italic;
    BYTE charset;
    std::span<const AFX_DLGITEM> items;  // template order, which is also the tab order
};

struct AFX_STRINGRES {
    UINT id;
    LPCWSTR text;
};

// An icon resource: the bytes of an .ico file holding all its images.
struct AFX_ICONRES {
    UINT id;
    std::span<const unsigned char> data;
};

struct AFX_RESOURCES {
    std::span<const AFX_DLGTEMPLATE> dialogs;
    std::span<const AFX_STRINGRES> strings;
    std::span<const AFX_ICONRES> icons;
};

// The table the program's resources come from (null: none). Returns the previous one.
const AFX_RESOURCES* AfxSetResources(const AFX_RESOURCES* resources);
const AFX_RESOURCES* AfxGetResources();

// Lookups in the current table; null when absent.
const AFX_DLGTEMPLATE* AfxFindDialogTemplate(UINT id);
LPCWSTR AfxFindStringResource(UINT id);
const AFX_ICONRES* AfxFindIconResource(UINT id);

// Registers a table during static initialisation, as linking a resource file into a Windows
// program makes its resources available before anything runs.
struct AfxResourceRegistration {
    explicit AfxResourceRegistration(const AFX_RESOURCES* resources) { AfxSetResources(resources); }
};
