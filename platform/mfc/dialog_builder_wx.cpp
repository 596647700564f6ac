// A dialog template made into toolkit widgets: the window with its caption and frame, the dialog
// font, and the controls at their converted positions, in template order.
#include <wx/button.h>
#include <wx/dcscreen.h>
#include <wx/gauge.h>
#include <wx/settings.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cwctype>

#include "platform/mfc/trace.h"
#include "platform/mfc/window_wx.h"

namespace mfc_impl {
namespace {

// MulDiv: a * b / c rounded to the nearest integer, halves away from zero.
int MulDiv(int a, int b, int c) {
    const long long product = static_cast<long long>(a) * b;
    const long long half = c / 2;
    return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}

struct BaseUnits {
    int x;
    int y;
};

// The dialog base units of a font, as Windows measures them: the average width of the Latin
// letters, rounded, and the font's line height.
BaseUnits MeasureBaseUnits(const wxFont& font) {
    wxScreenDC dc;
    dc.SetFont(font);
    wxCoord width = 0;
    wxCoord height = 0;
    dc.GetTextExtent(wxS("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"), &width, &height);
    return {std::max(1, (width / 26 + 1) / 2), std::max(1, height)};
}

// Windows' dialog faces ("MS Shell Dlg" and the like) do not exist here; the desktop's user
// interface face at the template's size stands in for them.
wxFont DialogFont(const AFX_DLGTEMPLATE& dialogTemplate) {
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    if ((dialogTemplate.style & DS_SETFONT) != 0 && dialogTemplate.pointSize > 0) {
        font.SetPointSize(dialogTemplate.pointSize);
    }
    return font;
}

bool SameClass(LPCWSTR a, LPCWSTR b) {
    if (a == nullptr) {
        return false;
    }
    for (; *a != L'\0' && *b != L'\0'; ++a, ++b) {
        if (std::towupper(static_cast<wint_t>(*a)) != std::towupper(static_cast<wint_t>(*b))) {
            return false;
        }
    }
    return *a == *b;
}

bool Unsupported(const AFX_DLGITEM& item) {
    TRACE(traceAppMsg, 0, L"Error: control %d of class %s with style 0x%08X is not supported.\n",
          item.id, item.windowClass ? item.windowClass : L"(null)",
          static_cast<unsigned>(item.style));
    return false;
}

wxBitmap IconBitmap(UINT iconId) {
    HICON icon = LoadIconResource(iconId);
    if (icon == nullptr) {
        return wxNullBitmap;
    }
    const wxIcon image =
        icon->bundle.GetIcon(wxSize(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)),
                             wxIconBundle::FALLBACK_NEAREST_LARGER);
    return image.IsOk() ? wxBitmap(image) : wxNullBitmap;
}

class Builder {
public:
    Builder(wxDialog* window, HWND hWnd) : window_(window), hWnd_(hWnd) {}

    bool Build(const AFX_DLGTEMPLATE& dialogTemplate, wxWindow* parent) {
        long style = 0;
        if ((dialogTemplate.style & WS_CAPTION) == WS_CAPTION) {
            style |= wxCAPTION;
        }
        if ((dialogTemplate.style & WS_SYSMENU) != 0) {
            style |= wxSYSTEM_MENU | wxCLOSE_BOX;
        }
        if (parent == nullptr) {
            style |= wxDIALOG_NO_PARENT;
        }
        const wxString caption(dialogTemplate.caption ? dialogTemplate.caption : L"");
        if (!window_->Create(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize, style)) {
            return false;
        }
        const wxFont font = DialogFont(dialogTemplate);
        window_->SetFont(font);
        units_ = MeasureBaseUnits(font);
        window_->SetClientSize(MapX(dialogTemplate.cx), MapY(dialogTemplate.cy));
        for (const AFX_DLGITEM& item : dialogTemplate.items) {
            if (!AddControl(item)) {
                return false;
            }
        }
        // A template at 0,0 is centred, as MFC does for a dialog that did not move itself.
        if (dialogTemplate.x == 0 && dialogTemplate.y == 0) {
            window_->CentreOnParent();
        } else {
            window_->SetPosition(wxPoint(MapX(dialogTemplate.x), MapY(dialogTemplate.y)));
        }
        return true;
    }

private:
    int MapX(int dialogUnits) const { return MulDiv(dialogUnits, units_.x, 4); }
    int MapY(int dialogUnits) const { return MulDiv(dialogUnits, units_.y, 8); }

    bool AddControl(const AFX_DLGITEM& item) {
        const wxPoint position(MapX(item.x), MapY(item.y));
        const wxSize size(MapX(item.cx), MapY(item.cy));
        const wxWindowID id = item.id == IDC_STATIC ? wxID_ANY : item.id;
        const wxString text(item.text ? item.text : L"");
        wxWindow* control = nullptr;
        if (SameClass(item.windowClass, L"BUTTON")) {
            const DWORD type = item.style & BS_TYPEMASK;
            if (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON) {
                return Unsupported(item);
            }
            auto* button = new wxButton(window_, id, text, position, size);
            if (type == BS_DEFPUSHBUTTON) {
                button->SetDefault();
                hWnd_->defaultId = item.id;
            }
            control = button;
        } else if (SameClass(item.windowClass, L"STATIC")) {
            const DWORD type = item.style & SS_TYPEMASK;
            if (type == SS_ICON) {
                control = new wxStaticBitmap(window_, id, IconBitmap(item.imageId), position);
            } else if (type == SS_LEFT) {
                auto* label = new wxStaticText(window_, id, wxEmptyString, position, size,
                                               wxST_NO_AUTORESIZE | wxALIGN_LEFT);
                // Without SS_NOPREFIX an ampersand marks a mnemonic, as in a wx label.
                if ((item.style & SS_NOPREFIX) != 0) {
                    label->SetLabelText(text);
                } else {
                    label->SetLabel(text);
                }
                control = label;
            } else {
                return Unsupported(item);
            }
        } else if (SameClass(item.windowClass, L"EDIT")) {
            long style = 0;
            if ((item.style & ES_MULTILINE) != 0) {
                style |= wxTE_MULTILINE;
            }
            if ((item.style & ES_READONLY) != 0) {
                style |= wxTE_READONLY;
            }
            if ((item.style & WS_BORDER) == 0) {
                style |= wxBORDER_NONE;
            }
            control = new wxTextCtrl(window_, id, text, position, size, style);
        } else if (SameClass(item.windowClass, L"msctls_progress32")) {
            control = new wxGauge(window_, id, 100, position, size, wxGA_HORIZONTAL | wxGA_SMOOTH);
        } else {
            return Unsupported(item);
        }
        if ((item.style & WS_VISIBLE) == 0) {
            control->Hide();
        }
        return true;
    }

    wxDialog* window_;
    HWND hWnd_;
    BaseUnits units_{1, 1};
};

}  // namespace

bool BuildDialogWindow(wxDialog* window, HWND hWnd, wxWindow* parent) {
    return Builder(window, hWnd).Build(*hWnd->dialogTemplate, parent);
}

}  // namespace mfc_impl
