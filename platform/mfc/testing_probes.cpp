// The probes of testing.h: they act on a running dialog's widgets as a user would and read what
// a user would see.
#include <wx/button.h>
#include <wx/textctrl.h>

#include "platform/mfc/testing.h"
#include "platform/mfc/window_impl.h"
#include "platform/mfc/wnd.h"

namespace mfc_testing {
namespace {

wxDialog* Window(CWnd& dialog) { return dialog.m_hWnd ? dialog.m_hWnd->window : nullptr; }

wxWindow* Control(CWnd& dialog, int id) {
    return dialog.m_hWnd ? mfc_impl::FindControl(dialog.m_hWnd, id) : nullptr;
}

}  // namespace

CString WindowText(CWnd& dialog) {
    wxDialog* window = Window(dialog);
    return window ? CString(window->GetTitle().wc_str()) : CString();
}

CString ControlText(CWnd& dialog, int id) {
    wxWindow* control = Control(dialog, id);
    if (auto* edit = dynamic_cast<wxTextCtrl*>(control)) {
        return CString(edit->GetValue().wc_str());
    }
    return control ? CString(control->GetLabel().wc_str()) : CString();
}

void SetControlText(CWnd& dialog, int id, LPCWSTR text) {
    if (auto* edit = dynamic_cast<wxTextCtrl*>(Control(dialog, id))) {
        edit->SetValue(wxString(text));
    }
}

bool ControlExists(CWnd& dialog, int id) { return Control(dialog, id) != nullptr; }

bool ControlVisible(CWnd& dialog, int id) {
    wxWindow* control = Control(dialog, id);
    return control != nullptr && control->IsShown();
}

bool IsDefaultButton(CWnd& dialog, int id) {
    wxDialog* window = Window(dialog);
    return window != nullptr && window->GetDefaultItem() != nullptr &&
           window->GetDefaultItem()->GetId() == id;
}

CRect ControlRect(CWnd& dialog, int id) {
    wxWindow* control = Control(dialog, id);
    if (control == nullptr) {
        return CRect();
    }
    const wxRect rect = control->GetRect();
    return CRect(rect.GetLeft(), rect.GetTop(), rect.GetLeft() + rect.GetWidth(),
                 rect.GetTop() + rect.GetHeight());
}

std::vector<int> ControlIds(CWnd& dialog) {
    std::vector<int> ids;
    if (wxDialog* window = Window(dialog)) {
        for (wxWindow* child : window->GetChildren()) {
            ids.push_back(child->GetId() < 0 ? IDC_STATIC : child->GetId());
        }
    }
    return ids;
}

int FocusedControlId(CWnd& dialog) {
    wxWindow* focus = wxWindow::FindFocus();
    if (focus == nullptr || Window(dialog) == nullptr || focus->GetParent() != Window(dialog)) {
        return 0;
    }
    return focus->GetId();
}

CRect ClientRect(CWnd& dialog) {
    CRect rect;
    dialog.GetClientRect(&rect);
    return rect;
}

void SetFocusTo(CWnd& dialog, int id) {
    if (wxWindow* control = Control(dialog, id)) {
        control->SetFocus();
    }
}

void PressKey(CWnd& dialog, Key key) {
    wxDialog* window = Window(dialog);
    if (window == nullptr) {
        return;
    }
    wxKeyEvent event(wxEVT_CHAR_HOOK);
    switch (key) {
        case Key::Return:
            event.m_keyCode = WXK_RETURN;
            break;
        case Key::Escape:
            event.m_keyCode = WXK_ESCAPE;
            break;
        case Key::AltSpace:
            event.m_keyCode = WXK_SPACE;
            event.SetAltDown(true);
            break;
        case Key::AltF4:
            event.m_keyCode = WXK_F4;
            event.SetAltDown(true);
            break;
        case Key::F1:
            event.m_keyCode = WXK_F1;
            break;
    }
    wxWindow* focus = wxWindow::FindFocus();
    event.SetEventObject(focus ? focus : window);
    window->HandleWindowEvent(event);
}

void ClickButton(CWnd& dialog, int id) {
    auto* button = dynamic_cast<wxButton*>(Control(dialog, id));
    if (button == nullptr || !button->IsShown() || !button->IsEnabled()) {
        return;
    }
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(button);
    button->HandleWindowEvent(event);
}

void ClickCloseBox(CWnd& dialog) {
    if (wxDialog* window = Window(dialog)) {
        window->Close(false);
    }
}

void RightClickBackground(CWnd& dialog) {
    wxDialog* window = Window(dialog);
    if (window == nullptr) {
        return;
    }
    wxMouseEvent event(wxEVT_RIGHT_DOWN);
    event.SetPosition(wxPoint(1, 1));
    event.SetEventObject(window);
    window->HandleWindowEvent(event);
}

void SetClientSize(CWnd& dialog, int width, int height) {
    if (wxDialog* window = Window(dialog)) {
        window->SetClientSize(width, height);
    }
}

std::vector<std::pair<int, int>> IconSizes(HICON icon) {
    std::vector<std::pair<int, int>> sizes;
    if (icon == nullptr) {
        return sizes;
    }
    for (size_t i = 0; i < icon->bundle.GetIconCount(); ++i) {
        const wxIcon image = icon->bundle.GetIconByIndex(i);
        sizes.emplace_back(image.GetWidth(), image.GetHeight());
    }
    return sizes;
}

}  // namespace mfc_testing
