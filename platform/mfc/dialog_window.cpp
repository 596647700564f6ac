// The toolkit window behind a dialog: built from its template, it turns wxWidgets events into the
// messages and commands a Windows dialog receives.
#include <wx/button.h>
#include <wx/dcscreen.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <algorithm>
#include <cwctype>
#include <string>

#include "platform/mfc/dialog.h"
#include "platform/mfc/trace.h"
#include "platform/mfc/winapp.h"
#include "platform/mfc/window_impl.h"

namespace mfc_impl {
namespace {

// Builds a wxDialog from a dialog template, runs it modally and passes its events to the owning
// CWnd as Windows messages. CreateDialogWindow makes the handle record that the window, the system
// menu and the modal loop share, and Build fills the window with controls. Keys, buttons and the
// close box then become WM_COMMAND or WM_SYSCOMMAND, whose handlers decide whether the dialog
// ends. EndModalLoop stores the result in the record and stops the loop; if it comes before
// RunModalLoop, the dialog is never shown. DestroyDialogWindow frees both window and record, so it
// comes last.
constexpr int kTestModalTimeoutMs = 60000;

// MulDiv: a * b / c rounded to the nearest integer, halves away from zero.
int MulDiv(int a, int b, int c) {
    // The product is taken in 64 bits so that it cannot overflow. With c = 4, 5 * 6 gives (30 + 2)
    // / 4 = 8 for 7.5, and -5 * 6 gives -8. The rounding relies on a positive c; MapX and MapY
    // pass 4 and 8.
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
    // Dividing by 26 gives twice the average of the 52 letters, and (n + 1) / 2 rounds it: a width
    // of 390 gives 15, then 8 for 7.5. The floor of 1 keeps a failed measurement from mapping all
    // sizes to 0.
    return {std::max(1, (width / 26 + 1) / 2), std::max(1, height)};
}

// Windows' dialog faces ("MS Shell Dlg" and the like) do not exist here; the desktop's user
// interface face at the template's size and weight stands in for them.
wxFont DialogFont(const AFX_DLGTEMPLATE& dialogTemplate) {
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    // Size, weight and italic count only with DS_SETFONT; a point size of 0 keeps the desktop's
    // size.
    if ((dialogTemplate.style & DS_SETFONT) != 0) {
        if (dialogTemplate.pointSize > 0) {
            font.SetPointSize(dialogTemplate.pointSize);
        }
        if (dialogTemplate.weight >= 600) {
            font.SetWeight(wxFONTWEIGHT_BOLD);
        }
        if (dialogTemplate.italic != 0) {
            font.SetStyle(wxFONTSTYLE_ITALIC);
        }
    }
    return font;
}

// Compares without regard to case, as Windows does with class names. A null class matches nothing;
// b must not be null.
bool SameClass(LPCWSTR a, LPCWSTR b) {
    if (a == nullptr) {
        return false;
    }
    for (; *a != L'\0' && *b != L'\0'; ++a, ++b) {
        if (std::towupper(static_cast<wint_t>(*a)) != std::towupper(static_cast<wint_t>(*b))) {
            return false;
        }
    }
    // The loop stops at the first end of either string, so only strings that end together are
    // equal: "EDIT" against "EDITX" leaves a terminator against X.
    return *a == *b;
}

// Created in two steps: the constructor only stores the handle, and Build computes the style that
// Create needs. The handle record is not owned here and must outlive the window, since the event
// handlers go through it.
class DialogWindow final : public wxDialog {
public:
    explicit DialogWindow(HWND hWnd) : hWnd_(hWnd) {}

    bool Build(const AFX_DLGTEMPLATE& dialogTemplate, wxWindow* parent) {
        long style = 0;
        // WS_CAPTION consists of two bits, one of which is WS_BORDER, so both have to be present;
        // a plain border gives no caption.
        if ((dialogTemplate.style & WS_CAPTION) == WS_CAPTION) {
            style |= wxCAPTION;
        }
        if ((dialogTemplate.style & WS_SYSMENU) != 0) {
            style |= wxSYSTEM_MENU | wxCLOSE_BOX;
            // The minimise and maximise boxes count only together with WS_SYSMENU, as on Windows.
            if ((dialogTemplate.style & WS_MINIMIZEBOX) != 0) {
                style |= wxMINIMIZE_BOX;
            }
            if ((dialogTemplate.style & WS_MAXIMIZEBOX) != 0) {
                style |= wxMAXIMIZE_BOX;
            }
        }
        if ((dialogTemplate.style & WS_THICKFRAME) != 0) {
            style |= wxRESIZE_BORDER;
        }
        // Without this flag wx would choose a parent by itself when given none.
        if (parent == nullptr) {
            style |= wxDIALOG_NO_PARENT;
        }
        const wxString caption(dialogTemplate.caption ? dialogTemplate.caption : L"");
        if (!Create(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize, style)) {
            return false;
        }
        const wxFont font = DialogFont(dialogTemplate);
        SetFont(font);
        // Has to precede the first MapX or MapY: until now units_ is 1 by 1, and sizes would come
        // out far too small.
        units_ = MeasureBaseUnits(font);
        SetClientSize(MapX(dialogTemplate.cx), MapY(dialogTemplate.cy));

        for (const AFX_DLGITEM& item : dialogTemplate.items) {
            if (!AddControl(item)) {
                // The controls made so far are children of this window and go when
                // CreateDialogWindow deletes it.
                return false;
            }
        }
        // Esc, Enter and the system-menu keys are the dialog manager's, handled in OnCharHook.
        SetEscapeId(wxID_NONE);
        Bind(wxEVT_CHAR_HOOK, &DialogWindow::OnCharHook, this);
        Bind(wxEVT_CLOSE_WINDOW, &DialogWindow::OnCloseWindow, this);
        Bind(wxEVT_BUTTON, &DialogWindow::OnButton, this);
        Bind(wxEVT_PAINT, &DialogWindow::OnPaintEvent, this);
        Bind(wxEVT_RIGHT_DOWN, &DialogWindow::OnRightDown, this);
        // A template at 0,0 is centred, as MFC does for a dialog that did not move itself.
        if (dialogTemplate.x == 0 && dialogTemplate.y == 0) {
            CentreOnParent();
        } else {
            SetPosition(wxPoint(MapX(dialogTemplate.x), MapY(dialogTemplate.y)));
        }
        return true;
    }

private:
    // A dialog unit is a quarter of the base width and an eighth of the base height. With units of
    // 7 by 16, a template of 120 by 64 becomes 210 by 128 pixels.
    int MapX(int dialogUnits) const { return MulDiv(dialogUnits, units_.x, 4); }
    int MapY(int dialogUnits) const { return MulDiv(dialogUnits, units_.y, 8); }

    // Makes one control as a child of the dialog, which owns it from then on. Unsupported classes
    // and styles are refused before anything is allocated, and one refusal makes the whole Build
    // fail.
    bool AddControl(const AFX_DLGITEM& item) {
        const wxPoint position(MapX(item.x), MapY(item.y));
        const wxSize size(MapX(item.cx), MapY(item.cy));
        // Items with IDC_STATIC share that id, so wx numbers them itself; FindControl does not
        // look them up either.
        const wxWindowID id = item.id == IDC_STATIC ? wxID_ANY : item.id;
        const wxString text(item.text ? item.text : L"");
        wxWindow* control = nullptr;
        if (SameClass(item.windowClass, L"BUTTON")) {
            const DWORD type = item.style & BS_TYPEMASK;
            if (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON) {
                return Unsupported(item);
            }
            auto* button = new wxButton(this, id, text, position, size);
            // SetDefault only marks the button for wx; Enter is handled in OnEnter, which reads
            // defaultId. With several default buttons the last one in the template counts.
            if (type == BS_DEFPUSHBUTTON) {
                button->SetDefault();
                hWnd_->defaultId = item.id;
            }
            control = button;
        } else if (SameClass(item.windowClass, L"STATIC")) {
            const DWORD type = item.style & SS_TYPEMASK;
            if (type == SS_ICON) {
                // The size is left to the bitmap; the item's cx and cy are not used for icons.
                control = new wxStaticBitmap(this, id, IconBitmap(item.imageId), position);
            } else if (type == SS_LEFT) {
                // Created empty, because a text given to the constructor would have its ampersands
                // read as mnemonics before SS_NOPREFIX is considered.
                auto* label = new wxStaticText(this, id, wxEmptyString, position, size,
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
            // ES_WANTRETURN has no counterpart here; OnEnter looks it up in the template when
            // Enter is pressed.
            if ((item.style & ES_MULTILINE) != 0) {
                style |= wxTE_MULTILINE;
            }
            // A wx text control has a border by default, so its absence has to be asked for.
            if ((item.style & WS_BORDER) == 0) {
                style |= wxBORDER_NONE;
            }
            control = new wxTextCtrl(this, id, text, position, size, style);
        } else {
            return Unsupported(item);
        }
        if ((item.style & WS_VISIBLE) == 0) {
            control->Hide();
        }
        if ((item.style & WS_DISABLED) != 0) {
            control->Disable();
        }
        return true;
    }

    // The result is false in every case, so that AddControl can log and fail in one return
    // statement.
    static bool Unsupported(const AFX_DLGITEM& item) {
        TRACE(traceAppMsg, 0,
              L"Error: control %d of class %s with style 0x%08X is not supported.\n", item.id,
              item.windowClass ? item.windowClass : L"(null)", static_cast<unsigned>(item.style));
        return false;
    }

    static wxBitmap IconBitmap(UINT iconId) {
        HICON icon = LoadIconResource(iconId);
        if (icon == nullptr) {
            // A missing icon does not fail the dialog; the control is made with an empty bitmap.
            return wxNullBitmap;
        }
        const wxIcon image =
            icon->bundle.GetIcon(wxSize(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)),
                                 wxIconBundle::FALLBACK_NEAREST_LARGER);
        return image.IsOk() ? wxBitmap(image) : wxNullBitmap;
    }

    const AFX_DLGITEM* TemplateItem(int id) const {
        for (const AFX_DLGITEM& item : hWnd_->dialogTemplate->items) {
            if (item.id == id) {
                return &item;
            }
        }
        return nullptr;
    }

    // Esc, Enter and a click on a button all end here, so the owner's handlers cannot tell them
    // apart. lParam is 0 where Windows would pass the button's handle. SendMessage returns after
    // the handler has run, which may already have ended the dialog.
    void Command(int id) {
        hWnd_->owner->SendMessage(
            WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), static_cast<WORD>(BN_CLICKED)), 0);
    }

    // The keys the Windows dialog manager answers before any control sees them.
    void OnCharHook(wxKeyEvent& event) {
        const int key = event.GetKeyCode();
        // The modifiers are compared exactly, so Ctrl+Enter or Shift+Esc go on to the focused
        // control through Skip. A key handled here is not skipped and does not reach it.
        const int modifiers = event.GetModifiers();
        if (key == WXK_ESCAPE && modifiers == wxMOD_NONE) {
            Command(IDCANCEL);
        } else if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && modifiers == wxMOD_NONE) {
            OnEnter(event);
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

    // Enter presses the focused push button, or else the default button; a multi-line edit that
    // wants Enter keeps it.
    void OnEnter(wxKeyEvent& event) {
        int id = hWnd_->defaultId;
        wxWindow* focus = FindFocus();
        // Only direct children of the dialog count; with the focus anywhere else, Enter goes to
        // the default button.
        if (focus != nullptr && focus->GetParent() == this) {
            // Buttons are sorted out before the ES_ bits are tested, as those bits have a
            // different meaning in a button's style.
            if (dynamic_cast<wxButton*>(focus) != nullptr) {
                id = focus->GetId();
            } else if (const AFX_DLGITEM* item = TemplateItem(focus->GetId());
                       item != nullptr && (item->style & ES_MULTILINE) != 0 &&
                       (item->style & ES_WANTRETURN) != 0) {
                event.Skip();
                return;
            }
        }
        // A disabled button only beeps. An id without a control is still sent as a command, so the
        // owner can handle Enter in a dialog that has no such button.
        if (wxWindow* target = FindWindow(id); target != nullptr && !target->IsEnabled()) {
            wxBell();
            return;
        }
        Command(id);
    }

    // The close box, Alt+F4 through the window manager, or a close request of the session.
    void OnCloseWindow(wxCloseEvent& event) {
        hWnd_->owner->SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
        // A close that cannot be refused ends the loop with IDCANCEL if the owner's handler has
        // not ended it. An ordinary close is vetoed even when the handler did end the dialog,
        // because deleting the window is left to DestroyDialogWindow.
        if (!event.CanVeto() && hWnd_->inModalLoop && !hWnd_->endRequested) {
            EndModalLoop(hWnd_, IDCANCEL);
            return;
        }
        event.Veto();
    }

    void OnButton(wxCommandEvent& event) {
        auto* source = dynamic_cast<wxWindow*>(event.GetEventObject());
        // Button events climb from child to parent, so this one handler hears all the buttons;
        // those that are not direct children are passed on.
        if (source == nullptr || source->GetParent() != this) {
            event.Skip();
            return;
        }
        Command(event.GetId());
    }

    void OnPaintEvent(wxPaintEvent& event) {
        // wx permits a paint context only inside a paint handler, and inPaintEvent is true for
        // just that span. paintByDefault is cleared first, so a true value afterwards stems from
        // this message and lets wx do its own painting.
        hWnd_->inPaintEvent = true;
        hWnd_->paintByDefault = false;
        hWnd_->owner->SendMessage(WM_PAINT);
        hWnd_->inPaintEvent = false;
        if (hWnd_->paintByDefault) {
            event.Skip();
        }
    }

    // Mouse events do not climb to the parent, so a right click on a control does not open the
    // menu; one on the dialog's own surface does.
    void OnRightDown(wxMouseEvent& event) { ShowSystemMenu(hWnd_, event.GetPosition()); }

    HWND hWnd_;
    BaseUnits units_{1, 1};
};

}  // namespace

// The dialogs now in a modal loop, innermost last. The handles are not owned; RunModalLoop and
// DestroyDialogWindow both take them out.
std::vector<HWND>& ModalStack() {
    static std::vector<HWND> stack;
    return stack;
}

// Shared by the whole process. An empty hook leaves the real behaviour in place: no watchdog for
// the modal loop, and a real popup for the menu.
TestHooks& Hooks() {
    static TestHooks hooks;
    return hooks;
}

HWND CreateDialogWindow(CWnd* owner, const AFX_DLGTEMPLATE& dialogTemplate, HWND parent) {
    auto* hWnd = new HWND__;
    hWnd->owner = owner;
    // Only the address is kept, so the template must live as long as the handle; focus, Enter and
    // the system menu read it later.
    hWnd->dialogTemplate = &dialogTemplate;
    auto* window = new DialogWindow(hWnd);
    hWnd->window = window;
    if (!window->Build(dialogTemplate, parent ? parent->window : nullptr)) {
        delete window;
        delete hWnd;
        return nullptr;
    }
    ResetSystemMenu(hWnd);
    return hWnd;
}

// The handle leaves the stack first, so that nothing finds a dead one there, and the window goes
// before the record its handlers use. The handle must not be null.
void DestroyDialogWindow(HWND hWnd) {
    auto& stack = ModalStack();
    stack.erase(std::remove(stack.begin(), stack.end(), hWnd), stack.end());
    delete hWnd->window;
    delete hWnd;
}

int RunModalLoop(HWND hWnd, bool focusFirst) {
    if (hWnd->endRequested) {
        return hWnd->result;
    }
    // False leaves the focus wherever it has been put already.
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
    // Set before ShowModal, because EndModalLoop calls EndModal only while this is true.
    hWnd->inModalLoop = true;
    // Under a test's hook, a dialog the test failed to end ends by itself with -2, so that the
    // test fails instead of hanging.
    wxTimer watchdog;
    if (Hooks().modal) {
        // Runs once the dialog's event loop is processing events. The conditions are tested again
        // because the hook may have been removed, or the dialog ended, in the meantime.
        hWnd->window->CallAfter([hWnd] {
            if (Hooks().modal && hWnd->inModalLoop && !hWnd->endRequested) {
                Hooks().modal(*static_cast<CDialog*>(hWnd->owner));
            }
        });
        watchdog.Bind(wxEVT_TIMER, [hWnd](wxTimerEvent&) {
            TRACE(traceAppMsg, 0, "Error: a modal dialog under test did not end in time.\n");
            EndModalLoop(hWnd, -2);
        });
        watchdog.StartOnce(kTestModalTimeoutMs);
    }
    const int result = hWnd->window->ShowModal();
    watchdog.Stop();
    hWnd->inModalLoop = false;
    auto& stack = ModalStack();
    // Removes the handle by value, so it does not matter whether it is still the last one.
    stack.erase(std::remove(stack.begin(), stack.end(), hWnd), stack.end());
    return result;
}

void EndModalLoop(HWND hWnd, int result) {
    // The first end wins: IDOK followed by IDCANCEL still returns IDOK. Outside the loop the
    // result is only stored, and RunModalLoop returns it at once.
    if (hWnd->endRequested) {
        return;
    }
    hWnd->endRequested = true;
    hWnd->result = result;
    if (hWnd->inModalLoop) {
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

void ResetSystemMenu(HWND hWnd) {
    CMenu& menu = hWnd->systemMenu;
    // Removes everything, items added by the program included, so that a reset gives the standard
    // menu again. Without WS_SYSMENU it stays empty.
    menu.RemoveAll();
    const DWORD style = hWnd->dialogTemplate->style;
    if ((style & WS_SYSMENU) == 0) {
        return;
    }
    if ((style & WS_MINIMIZEBOX) != 0) {
        menu.AppendMenu(MF_STRING, SC_MINIMIZE, L"最小化(&N)");
    }
    menu.AppendMenu(MF_STRING, SC_CLOSE, L"关闭(&C)\tAlt+F4");
}

void ShowSystemMenu(HWND hWnd, const wxPoint& where) {
    const CMenu& menu = hWnd->systemMenu;
    // 0 stands for no choice, whether the menu was dismissed or the hook declined, and then no
    // message is sent.
    UINT chosen = 0;
    if (Hooks().popupMenu) {
        chosen = Hooks().popupMenu(menu);
    } else {
        // System command ids such as SC_CLOSE (0xF060) are beyond what the toolkit accepts as a
        // menu id, so the popup numbers its items and the number leads back to the item.
        constexpr int kFirstToolkitId = 100;
        wxMenu popup;
        const auto& items = menu.Items();
        // Separators use up a number too, which keeps numbers and items in step: the third item
        // gets 102, and 102 - 100 leads back to index 2.
        for (size_t i = 0; i < items.size(); ++i) {
            if ((items[i].flags & MF_SEPARATOR) != 0) {
                popup.AppendSeparator();
                continue;
            }
            wxMenuItem* entry = popup.Append(kFirstToolkitId + static_cast<int>(i),
                                             wxString(static_cast<LPCWSTR>(items[i].text)));
            entry->Enable((items[i].flags & (MF_GRAYED | MF_DISABLED)) == 0);
        }
        const int id = hWnd->window->GetPopupMenuSelectionFromUser(popup, where);
        const int index = id - kFirstToolkitId;
        if (id != wxID_NONE && index >= 0 && static_cast<size_t>(index) < items.size()) {
            chosen = static_cast<UINT>(items[static_cast<size_t>(index)].id);
        }
    }
    if (chosen != 0) {
        hWnd->owner->SendMessage(WM_SYSCOMMAND, chosen, 0);
    }
}

void ApplyIcons(HWND hWnd) {
    wxIconBundle icons;
    // AddIcon replaces an icon of the same size, so where both handles have one, the big icon's
    // image wins. With neither set, the window gets an empty bundle.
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

}  // namespace mfc_impl
