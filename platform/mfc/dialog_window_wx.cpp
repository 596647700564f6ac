// The running dialog window: it turns the toolkit's events into the messages and commands a
// Windows dialog receives (the dialog manager's keys, the close request, clicks, painting, timers,
// dropped files), runs the modal loop and shows the system menu.
#include <wx/button.h>
#include <wx/menu.h>

#include <algorithm>

#include "platform/mfc/ui_seam.h"
#include "platform/mfc/winapp.h"
#include "platform/mfc/window_wx.h"
#include "platform/mfc/wnd.h"

namespace mfc_impl {
namespace {

// The system menu's default item, for a window that has the menu.
void CreateSystemMenu(HWND hWnd) {
    if ((hWnd->dialogTemplate->style & WS_SYSMENU) != 0) {
        hWnd->systemMenu.AppendMenu(MF_STRING, SC_CLOSE, L"关闭(&C)\tAlt+F4");
    }
}

// GTK has no per-window system menu, so it opens as a popup; the chosen id goes to
// WM_SYSCOMMAND.
void ShowSystemMenu(HWND hWnd, const wxPoint& where) {
    const UINT chosen = Seam().TrackPopupMenu(hWnd, hWnd->systemMenu, where.x, where.y);
    if (chosen != 0) {
        hWnd->owner->SendMessage(WM_SYSCOMMAND, chosen, 0);
    }
}

class DialogWindow final : public wxDialog {
public:
    explicit DialogWindow(HWND hWnd) : hWnd_(hWnd) {}

    // Esc, Enter and the system-menu keys are the dialog manager's, handled in OnCharHook.
    void BindEvents() {
        SetEscapeId(wxID_NONE);
        Bind(wxEVT_CHAR_HOOK, &DialogWindow::OnCharHook, this);
        Bind(wxEVT_CLOSE_WINDOW, &DialogWindow::OnCloseWindow, this);
        Bind(wxEVT_BUTTON, &DialogWindow::OnButton, this);
        Bind(wxEVT_PAINT, &DialogWindow::OnPaintEvent, this);
        Bind(wxEVT_RIGHT_DOWN, &DialogWindow::OnRightDown, this);
    }

private:
    void Command(int id) {
        hWnd_->owner->SendMessage(
            WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), static_cast<WORD>(BN_CLICKED)), 0);
    }

    // The keys the Windows dialog manager answers before any control sees them.
    void OnCharHook(wxKeyEvent& event) {
        const int key = event.GetKeyCode();
        const int modifiers = event.GetModifiers();
        if (key == WXK_ESCAPE && modifiers == wxMOD_NONE) {
            Command(IDCANCEL);
        } else if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && modifiers == wxMOD_NONE) {
            OnEnter();
        } else if (key == WXK_SPACE && modifiers == wxMOD_ALT) {
            ShowSystemMenu(hWnd_, wxPoint(0, 0));
        } else if (key == WXK_F4 && modifiers == wxMOD_ALT) {
            hWnd_->owner->SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
        } else if (key == WXK_F1 && modifiers == wxMOD_NONE) {
            hWnd_->owner->SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(ID_HELP), 0), 0);
        } else {
            event.Skip();
        }
    }

    // Enter presses the focused push button, or else the default button.
    void OnEnter() {
        int id = hWnd_->defaultId;
        wxWindow* focus = FindFocus();
        if (focus != nullptr && focus->GetParent() == this &&
            dynamic_cast<wxButton*>(focus) != nullptr) {
            id = focus->GetId();
        }
        if (wxWindow* target = FindWindow(id); target != nullptr && !target->IsEnabled()) {
            wxBell();
            return;
        }
        Command(id);
    }

    // The close box, Alt+F4 through the window manager, or a close request of the session.
    void OnCloseWindow(wxCloseEvent& event) {
        hWnd_->owner->SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
        if (!event.CanVeto() && hWnd_->inModalLoop && !hWnd_->endRequested) {
            EndModalLoop(hWnd_, IDCANCEL);
            return;
        }
        event.Veto();
    }

    void OnButton(wxCommandEvent& event) {
        auto* source = dynamic_cast<wxWindow*>(event.GetEventObject());
        if (source == nullptr || source->GetParent() != this) {
            event.Skip();
            return;
        }
        Command(event.GetId());
    }

    void OnPaintEvent(wxPaintEvent& event) {
        hWnd_->inPaintEvent = true;
        hWnd_->paintByDefault = false;
        hWnd_->owner->SendMessage(WM_PAINT);
        hWnd_->inPaintEvent = false;
        if (hWnd_->paintByDefault) {
            event.Skip();
        }
    }

    void OnRightDown(wxMouseEvent& event) { ShowSystemMenu(hWnd_, event.GetPosition()); }

    HWND hWnd_;
};

// The modal dialogs that are running, innermost last.
std::vector<HWND>& ModalStack() {
    static std::vector<HWND> stack;
    return stack;
}

}  // namespace

wxDialog* InnermostModalWindow() {
    const auto& stack = ModalStack();
    return stack.empty() ? nullptr : stack.back()->window;
}

HWND CreateDialogWindow(CWnd* owner, const AFX_DLGTEMPLATE& dialogTemplate, HWND parent) {
    auto* hWnd = new HWND__;
    hWnd->owner = owner;
    hWnd->dialogTemplate = &dialogTemplate;
    auto* window = new DialogWindow(hWnd);
    hWnd->window = window;
    if (!BuildDialogWindow(window, hWnd, parent ? parent->window : nullptr)) {
        delete window;
        delete hWnd;
        return nullptr;
    }
    window->BindEvents();
    CreateSystemMenu(hWnd);
    return hWnd;
}

void DestroyDialogWindow(HWND hWnd) {
    const std::lock_guard<std::mutex> lock(HandleLock());
    hWnd->owner->m_hWnd = nullptr;
    hWnd->timers.clear();
    // The controls' CWnd objects outlive the window, as members of the dialog's class.
    for (const auto& control : hWnd->controls) {
        if (control->owner != nullptr) {
            control->owner->m_hWnd = nullptr;
        }
    }
    delete hWnd->window;
    delete hWnd;
}

int RunModalLoop(HWND hWnd, bool focusFirst) {
    if (hWnd->endRequested) {
        return hWnd->result;
    }
    if (focusFirst) {
        // The first tab stop that can take the focus, in template order.
        for (const AFX_DLGITEM& item : hWnd->dialogTemplate->items) {
            if ((item.style & WS_TABSTOP) == 0 || item.id == IDC_STATIC) {
                continue;
            }
            wxWindow* control = hWnd->window->FindWindow(item.id);
            if (control != nullptr && control->IsShown() && control->IsEnabled()) {
                control->SetFocus();
                break;
            }
        }
    }
    ModalStack().push_back(hWnd);
    hWnd->inModalLoop = true;
    const int result = Seam().RunModal(hWnd);
    hWnd->inModalLoop = false;
    // Loops end innermost first, so this dialog is the last one.
    auto& stack = ModalStack();
    stack.pop_back();

    // A dialog below that was ended while this one ran ends now that its loop is innermost again.
    if (!stack.empty() && stack.back()->endRequested) {
        HWND below = stack.back();
        below->window->EndModal(below->result);
    }
    return result;
}

void EndModalLoop(HWND hWnd, int result) {
    if (hWnd->endRequested) {
        return;
    }
    hWnd->endRequested = true;
    hWnd->result = result;
    // The toolkit can only end the innermost loop; a dialog with another modal dialog running
    // above it ends when that one has ended, as MFC's loop notices its end only once the inner
    // loop has returned.
    const auto& stack = ModalStack();
    if (hWnd->inModalLoop && !stack.empty() && stack.back() == hWnd) {
        hWnd->window->EndModal(result);
    }
}

wxWindow* FindControl(HWND hWnd, int id) {
    if (id == IDC_STATIC) {
        return nullptr;
    }
    for (wxWindow* child : hWnd->window->GetChildren()) {
        if (child->GetId() == id) {
            return child;
        }
    }
    return nullptr;
}

const AFX_DLGITEM* TemplateItem(HWND hWnd, int id) {
    for (const AFX_DLGITEM& item : hWnd->dialogTemplate->items) {
        if (item.id == id) {
            return &item;
        }
    }
    return nullptr;
}

HWND AttachControl(HWND hWnd, int id, CWnd* owner) {
    wxWindow* widget = FindControl(hWnd, id);
    if (widget == nullptr) {
        return nullptr;
    }
    auto control = std::make_unique<HWND__>();
    control->control = widget;
    control->owner = owner;
    hWnd->controls.push_back(std::move(control));
    return hWnd->controls.back().get();
}

void StartTimer(HWND hWnd, UINT_PTR id, UINT elapse) {
    auto& timer = hWnd->timers[id];
    if (timer == nullptr) {
        timer = std::make_unique<wxTimer>();
        timer->Bind(wxEVT_TIMER,
                    [hWnd, id](wxTimerEvent&) { hWnd->owner->SendMessage(WM_TIMER, id, 0); });
    }
    timer->Start(static_cast<int>(std::max(1u, elapse)));
}

bool StopTimer(HWND hWnd, UINT_PTR id) { return hWnd->timers.erase(id) != 0; }

void AcceptDroppedFiles(HWND hWnd, bool accept) {
    // On Windows a drop on a control that takes no files goes to the dialog; here every control
    // takes them for the dialog, so that an edit does not insert the file's URI as text.
    std::vector<wxWindow*> targets = {hWnd->window};
    for (wxWindow* child : hWnd->window->GetChildren()) {
        targets.push_back(child);
    }
    for (wxWindow* target : targets) {
        const bool accepting = target->GetDropTarget() != nullptr;
        if (accepting == accept) {
            continue;
        }
        target->DragAcceptFiles(accept);
        if (accept && !hWnd->dropHandlersBound) {
            target->Bind(wxEVT_DROP_FILES, [hWnd](wxDropFilesEvent& event) {
                auto* drop = new HDROP__;
                for (int i = 0; i < event.GetNumberOfFiles(); ++i) {
                    drop->files.emplace_back(event.GetFiles()[i].wc_str());
                }
                // The handler owns the drop from here and releases it with DragFinish.
                hWnd->owner->SendMessage(WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
            });
        }
    }
    hWnd->dropHandlersBound = hWnd->dropHandlersBound || accept;
}

void ApplyIcons(HWND hWnd) {
    wxIconBundle icons;
    for (HICON icon : {hWnd->smallIcon, hWnd->bigIcon}) {
        if (icon == nullptr) {
            continue;
        }
        for (size_t i = 0; i < icon->bundle.GetIconCount(); ++i) {
            icons.AddIcon(icon->bundle.GetIconByIndex(i));
        }
    }
    hWnd->window->SetIcons(icons);
}

int UiSeam::RunModal(HWND hWnd) { return hWnd->window->ShowModal(); }

UINT UiSeam::TrackPopupMenu(HWND hWnd, const CMenu& menu, int x, int y) {
    // System command ids such as SC_CLOSE (0xF060) are beyond what the toolkit accepts as a menu
    // id, so the popup numbers its items and the number leads back to the item.
    constexpr int kFirstToolkitId = 100;
    wxMenu popup;
    const auto& items = menu.Items();
    for (size_t i = 0; i < items.size(); ++i) {
        if ((items[i].flags & MF_SEPARATOR) != 0) {
            popup.AppendSeparator();
        } else {
            popup.Append(kFirstToolkitId + static_cast<int>(i),
                         wxString(static_cast<LPCWSTR>(items[i].text)));
        }
    }
    const int id = hWnd->window->GetPopupMenuSelectionFromUser(popup, wxPoint(x, y));
    const int index = id - kFirstToolkitId;
    if (id == wxID_NONE || index < 0 || static_cast<size_t>(index) >= items.size()) {
        return 0;
    }
    return static_cast<UINT>(items[static_cast<size_t>(index)].id);
}

}  // namespace mfc_impl
