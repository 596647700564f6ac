// The message box over wxWidgets: a dialog of its own, sized to its text and its title.
#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "platform/mfc/cstring.h"
#include "platform/mfc/msgbox.h"
#include "platform/mfc/trace.h"
#include "platform/mfc/ui_seam.h"
#include "platform/mfc/winapp.h"
#include "platform/mfc/window_wx.h"

namespace {

wxArtID IconArt(UINT type) {
    switch (type & MB_ICONMASK) {
        case MB_ICONHAND:
            return wxART_ERROR;
        case MB_ICONQUESTION:
            return wxART_QUESTION;
        case MB_ICONEXCLAMATION:
            return wxART_WARNING;
        case MB_ICONASTERISK:
            return wxART_INFORMATION;
        default:
            return wxArtID();
    }
}

// Breaks lines wider than maxWidth: after the last space when the line has one, otherwise between
// any two characters, as Windows breaks Chinese text, which has no spaces.
wxString WrapText(const wxWindow& window, const wxString& text, int maxWidth) {
    wxString wrapped;
    wxString line;
    for (const wxUniChar c : text) {
        if (c == '\n') {
            wrapped << line << '\n';
            line.clear();
            continue;
        }
        line << c;
        if (line.length() > 1 && window.GetTextExtent(line).GetWidth() > maxWidth) {
            const size_t space = line.find_last_of(' ');
            const size_t cut =
                (space != wxString::npos && space > 0) ? space + 1 : line.length() - 1;
            wrapped << line.Left(cut).Trim() << '\n';
            line = line.Mid(cut);
        }
    }
    return wrapped << line;
}

}  // namespace

namespace mfc_impl {

int MessageBoxTitleWidth(const wxWindow& box, const wxString& title) {
    const wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).Bold();
    int width = 0;
    int height = 0;
    box.GetTextExtent(title, &width, &height, nullptr, nullptr, &font);
    // Beside the title: the window's icon and three buttons, since some window managers
    // (openbox) draw minimise and maximise buttons for every window, greyed out or not, and
    // padding between them.
    return width + 6 * height;
}

std::unique_ptr<wxDialog> MakeMessageBox(wxWindow* parent, const CString& text,
                                         const CString& title, UINT type) {
    // Only the close box: a message box has nothing to minimise or maximise.
    auto box = std::make_unique<wxDialog>(parent, wxID_ANY, wxString(static_cast<LPCWSTR>(title)),
                                          wxDefaultPosition, wxDefaultSize,
                                          wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
    const int margin = box->FromDIP(12);
    auto* message = new wxBoxSizer(wxHORIZONTAL);
    if (const wxArtID art = IconArt(type); !art.empty()) {
        const wxBitmap icon = wxArtProvider::GetBitmap(art, wxART_MESSAGE_BOX);
        if (icon.IsOk()) {
            message->Add(new wxStaticBitmap(box.get(), wxID_ANY, icon), 0, wxRIGHT, margin);
        }
    }
    // Long lines wrap at five eighths of the screen's width, as Windows wraps them.
    auto* label = new wxStaticText(box.get(), wxID_ANY, wxEmptyString);
    label->SetLabelText(WrapText(*label, wxString(static_cast<LPCWSTR>(text)),
                                 wxGetDisplaySize().GetWidth() * 5 / 8));
    message->Add(label, 1, wxALIGN_CENTER_VERTICAL);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    auto* ok = new wxButton(box.get(), wxID_OK);
    ok->SetDefault();
    ok->SetFocus();
    buttons->Add(ok, 0, wxLEFT, margin / 2);

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(message, 1, wxEXPAND | wxALL, margin);
    column->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, margin);
    // Never narrower than the title needs in the window manager's title bar.
    column->SetMinSize(wxSize(MessageBoxTitleWidth(*box, box->GetTitle()), -1));
    box->SetSizerAndFit(column);
    box->CentreOnParent();
    return box;
}

int UiSeam::MessageBox(const CString& text, UINT type) {
    if (wxTheApp == nullptr) {
        TRACE(traceAppMsg, 0, L"Error: no message box without the toolkit: %s\n",
              static_cast<LPCWSTR>(text));
        return 0;
    }
    wxWindow* parent = InnermostModalWindow();
    const CWinApp* app = AfxGetApp();
    const CString title(app && app->m_pszAppName ? app->m_pszAppName : L"");
    MakeMessageBox(parent, text, title, type)->ShowModal();
    return IDOK;  // Esc or the close box close an OK box with OK, as on Windows
}

}  // namespace mfc_impl
