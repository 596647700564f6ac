// The DLGTEMPLATEEX made from a template, read back field by field as the dialog manager reads
// it: a wrong offset, a missed alignment or a lost style shows here before any window exists.
#include <gtest/gtest.h>

#include <string>

#include "platform/mfc/window_win32.h"

namespace {

class Reader {
public:
    explicit Reader(const std::vector<WORD>& units) : m_units(units) {}
    WORD Word() { return m_units.at(m_at++); }
    DWORD Dword() {
        const DWORD low = Word();
        return low | (static_cast<DWORD>(Word()) << 16);
    }
    short Short() { return static_cast<short>(Word()); }
    std::wstring String() {
        std::wstring text;
        for (WORD c = Word(); c != 0; c = Word()) text += static_cast<wchar_t>(c);
        return text;
    }
    void AlignDword() {
        if (m_at % 2 != 0) {
            EXPECT_EQ(Word(), 0) << "padding";
        }
    }
    size_t At() const { return m_at; }

private:
    const std::vector<WORD>& m_units;
    size_t m_at = 0;
};

const AFX_DLGITEM kItems[] = {
    {L"STATIC", IDC_STATIC, nullptr, WS_CHILD | WS_VISIBLE | SS_ICON, 0, 14, 14, 21, 20, 128},
    {L"EDIT", 1000, L"", WS_CHILD | WS_BORDER | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, 53, 18, 90, 14,
     0},
    {L"BUTTON", IDOK, L"上传文件", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 0, 62, 87, 50, 14, 0},
};

const AFX_DLGTEMPLATE kDialog = {102,
                                 DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU,
                                 WS_EX_APPWINDOW,
                                 3,
                                 4,
                                 168,
                                 117,
                                 L"Zolvane 对话框",
                                 L"MS Shell Dlg",
                                 9,
                                 400,
                                 1,
                                 134,
                                 kItems};

TEST(DialogTemplateTest, TheHeaderCarriesStylesSizeCaptionAndFont) {
    const std::vector<WORD> units = mfc_impl::BuildDialogTemplate(kDialog);
    Reader in(units);
    EXPECT_EQ(in.Word(), 1);
    EXPECT_EQ(in.Word(), 0xFFFF);
    EXPECT_EQ(in.Dword(), 0u);
    EXPECT_EQ(in.Dword(), static_cast<DWORD>(WS_EX_APPWINDOW));
    EXPECT_EQ(in.Dword(), static_cast<DWORD>(DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU));
    EXPECT_EQ(in.Word(), 3);
    EXPECT_EQ(in.Short(), 3);
    EXPECT_EQ(in.Short(), 4);
    EXPECT_EQ(in.Short(), 168);
    EXPECT_EQ(in.Short(), 117);
    EXPECT_EQ(in.Word(), 0) << "menu";
    EXPECT_EQ(in.Word(), 0) << "class";
    EXPECT_EQ(in.String(), L"Zolvane 对话框");
    EXPECT_EQ(in.Word(), 9);
    EXPECT_EQ(in.Word(), 400);
    EXPECT_EQ(in.Word(), 1 | (134 << 8)) << "italic, then the character set";
    EXPECT_EQ(in.String(), L"MS Shell Dlg");
}

TEST(DialogTemplateTest, ItemsAreDwordAlignedWithClassTextAndIconOrdinal) {
    const std::vector<WORD> units = mfc_impl::BuildDialogTemplate(kDialog);
    Reader in(units);
    in.Word();
    in.Word();
    for (int i = 0; i < 3; ++i) in.Dword();
    in.Word();
    for (int i = 0; i < 4; ++i) in.Short();
    in.Word();
    in.Word();
    in.String();
    in.Word();
    in.Word();
    in.Word();
    in.String();
    for (const AFX_DLGITEM& item : kItems) {
        in.AlignDword();
        ASSERT_EQ(in.At() % 2, 0u);
        EXPECT_EQ(in.Dword(), 0u) << "help id";
        EXPECT_EQ(in.Dword(), item.exStyle);
        EXPECT_EQ(in.Dword(), item.style);
        EXPECT_EQ(in.Short(), item.x);
        EXPECT_EQ(in.Short(), item.y);
        EXPECT_EQ(in.Short(), item.cx);
        EXPECT_EQ(in.Short(), item.cy);
        EXPECT_EQ(in.Dword(), static_cast<DWORD>(item.id));
        EXPECT_EQ(in.String(), item.windowClass);
        if (item.imageId != 0) {
            EXPECT_EQ(in.Word(), 0xFFFF);
            EXPECT_EQ(in.Word(), item.imageId);
        } else {
            EXPECT_EQ(in.String(), item.text ? item.text : L"");
        }
        EXPECT_EQ(in.Word(), 0) << "creation data";
    }
    EXPECT_EQ(in.At(), units.size());
}

TEST(DialogTemplateTest, NoFontWithoutDsSetFont) {
    AFX_DLGTEMPLATE plain = kDialog;
    plain.style &= ~DS_SETFONT;
    plain.items = {};
    const std::vector<WORD> units = mfc_impl::BuildDialogTemplate(plain);
    // Header (13 units), menu, class, the caption with its terminator: nothing after it.
    EXPECT_EQ(units.size(), 13u + 2u + std::wstring(L"Zolvane 对话框").size() + 1u);
}

}  // namespace
