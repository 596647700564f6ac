// A dialog template of the resource table made into the DLGTEMPLATEEX the dialog manager reads.
// Layout of the extended template: a header (version 1, signature 0xFFFF, help id, styles, item
// count, position and size), menu, class and title as strings or ordinals, the font when the
// style asks for one, then each item aligned on a DWORD.
#include <string_view>

#include "platform/mfc/window_win32.h"

namespace mfc_impl {
namespace {

class TemplateWriter {
public:
    void Word(WORD value) { m_units.push_back(value); }
    void Dword(DWORD value) {
        Word(static_cast<WORD>(value & 0xFFFF));
        Word(static_cast<WORD>(value >> 16));
    }
    void Short(short value) { Word(static_cast<WORD>(value)); }
    // A NUL-terminated UTF-16 string (wchar_t is UTF-16 on Windows).
    void String(LPCWSTR text) {
        for (const wchar_t c : std::wstring_view(text != nullptr ? text : L"")) {
            Word(static_cast<WORD>(c));
        }
        Word(0);
    }
    void Ordinal(WORD value) {
        Word(0xFFFF);
        Word(value);
    }
    void AlignDword() {
        if (m_units.size() % 2 != 0) Word(0);
    }
    size_t Size() const { return m_units.size(); }
    std::vector<WORD> Take() { return std::move(m_units); }

private:
    std::vector<WORD> m_units;
};

}  // namespace

std::vector<WORD> BuildDialogTemplate(const AFX_DLGTEMPLATE& t) {
    TemplateWriter out;
    out.Word(1);
    out.Word(0xFFFF);
    out.Dword(0);  // help id
    out.Dword(t.exStyle);
    out.Dword(t.style);
    out.Word(static_cast<WORD>(t.items.size()));
    out.Short(t.x);
    out.Short(t.y);
    out.Short(t.cx);
    out.Short(t.cy);
    out.Word(0);  // no menu
    out.Word(0);  // the dialog manager's own window class
    out.String(t.caption);
    if ((t.style & (DS_SETFONT | DS_SHELLFONT)) != 0) {
        out.Word(t.pointSize);
        out.Word(t.weight);
        out.Word(static_cast<WORD>(t.italic | (t.charset << 8)));
        out.String(t.fontFace);
    }
    for (const AFX_DLGITEM& item : t.items) {
        out.AlignDword();
        out.Dword(0);  // help id
        out.Dword(item.exStyle);
        out.Dword(item.style);
        out.Short(item.x);
        out.Short(item.y);
        out.Short(item.cx);
        out.Short(item.cy);
        out.Dword(static_cast<DWORD>(item.id));
        out.String(item.windowClass);
        if ((item.style & SS_TYPEMASK) == SS_ICON && item.imageId != 0 &&
            std::wstring_view(item.windowClass) == L"STATIC") {
            out.Ordinal(static_cast<WORD>(item.imageId));
        } else {
            out.String(item.text);
        }
        out.Word(0);  // no creation data
    }
    return out.Take();
}

}  // namespace mfc_impl
