// The probes of testing.h: they act on a running dialog's widgets as a user would and read what
// a user would see.
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/dataobj.h>
#include <wx/dnd.h>
#include <wx/gauge.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/time.h>
#include <wx/utils.h>

#include "platform/mfc/testing.h"
#include "platform/mfc/winapp.h"
#include "platform/mfc/window_wx.h"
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
    // The label as the user reads it, without mnemonic markers.
    if (auto* labelled = dynamic_cast<wxControl*>(control)) {
        return CString(labelled->GetLabelText().wc_str());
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

bool WindowEnabled(CWnd& dialog) {
    wxDialog* window = Window(dialog);
    return window != nullptr && window->IsEnabled();
}

int ProgressPercent(CWnd& dialog, int id) {
    auto* gauge = dynamic_cast<wxGauge*>(Control(dialog, id));
    if (gauge == nullptr || gauge->GetRange() <= 0) {
        return -1;
    }
    return gauge->GetValue() * 100 / gauge->GetRange();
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
    wxDialog* window = Window(dialog);
    GdkWindow* target = window != nullptr ? gtk_widget_get_window(window->GetHandle()) : nullptr;
    if (target == nullptr) {
        return;
    }
    // What GDK makes of the window manager's WM_DELETE_WINDOW, handed to GTK as its main loop
    // would hand it, so that GTK's and the toolkit's own rules decide whether the dialog hears it.
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(target));
    event->any.send_event = TRUE;
    gtk_main_do_event(event);
    gdk_event_free(event);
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

bool DropFiles(CWnd& dialog, int id, const std::string& uriList) {
    wxWindow* target = id == 0 ? Window(dialog) : Control(dialog, id);
    auto* drop = target ? dynamic_cast<wxFileDropTarget*>(target->GetDropTarget()) : nullptr;
    if (drop == nullptr) {
        return false;
    }
    // The toolkit's own reading of a file manager's data, then its drop target's.
    wxFileDataObject files;
    files.SetData(wxDF_FILENAME, uriList.size() + 1, uriList.c_str());
    return drop->OnDropFiles(0, 0, files.GetFilenames());
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    const wxLongLong deadline = wxGetLocalTimeMillis() + timeoutMs;
    while (!done()) {
        if (wxGetLocalTimeMillis() >= deadline) {
            return false;
        }
        wxTheApp->Yield(true);
        wxMilliSleep(5);
    }
    return true;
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

MessageBoxLook LookOfMessageBox(const CString& text, UINT type) {
    const CWinApp* app = AfxGetApp();
    const CString title(app && app->m_pszAppName ? app->m_pszAppName : L"");
    const auto box = mfc_impl::MakeMessageBox(nullptr, text, title, type);
    MessageBoxLook look{};
    look.title = box->GetTitle().wc_str();
    const wxFont bold = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).Bold();
    box->GetTextExtent(box->GetTitle(), &look.titleTextWidth, &look.titleTextHeight, nullptr,
                       nullptr, &bold);
    look.width = box->GetClientSize().GetWidth();
    look.minimizeBox = box->HasFlag(wxMINIMIZE_BOX);
    look.maximizeBox = box->HasFlag(wxMAXIMIZE_BOX);
    look.closeBox = box->HasFlag(wxCLOSE_BOX);
    look.resizable = box->HasFlag(wxRESIZE_BORDER);
    for (wxWindow* child : box->GetChildren()) {
        if (auto* label = dynamic_cast<wxStaticText*>(child)) {
            look.text = label->GetLabelText().wc_str();
        }
        look.buttons += dynamic_cast<wxButton*>(child) != nullptr ? 1 : 0;
    }
    return look;
}

}  // namespace mfc_testing
