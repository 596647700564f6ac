// The message box AfxMessageBox shows, made under a virtual display and measured: a window
// manager must be able to show its whole title, and it offers nothing but closing.
#include <gtest/gtest.h>

#include <string>

#include "platform/mfc/msgbox.h"
#include "platform/mfc/testing.h"
#include "platform/mfc/winapp.h"

namespace {

TEST(MessageBoxTest, IsWideEnoughForItsTitleAndOffersOnlyClosing) {
    CWinApp* app = AfxGetApp();
    ASSERT_NE(app, nullptr);
    const LPCTSTR name = app->m_pszAppName;
    for (LPCTSTR title : {L"zolvane", L"一个相当长的应用程序名称 zolvane zolvane"}) {
        app->m_pszAppName = title;
        const mfc_testing::MessageBoxLook look = mfc_testing::LookOfMessageBox(L"好", MB_OK);
        EXPECT_EQ(look.title, title);
        // The title with the window's icon and three title-bar buttons beside it: some window
        // managers draw minimise and maximise buttons even for a window that asks for neither.
        EXPECT_GE(look.width, look.titleTextWidth + 4 * look.titleTextHeight) << look.width;
        EXPECT_FALSE(look.minimizeBox);
        EXPECT_FALSE(look.maximizeBox);
        EXPECT_TRUE(look.closeBox);
        EXPECT_FALSE(look.resizable);
    }
    app->m_pszAppName = name;
}

TEST(MessageBoxTest, ShowsItsTextAsWrittenAndOneButton) {
    const CString text = L"文件上传失败\n\n错误代码：401\n错误信息：R&D";
    const mfc_testing::MessageBoxLook look = mfc_testing::LookOfMessageBox(text, MB_OK);
    EXPECT_EQ(look.text, text);
    EXPECT_EQ(look.buttons, 1);
}

// Chinese text has no spaces to break at; a line of it wraps between characters.
TEST(MessageBoxTest, LongLinesWrapInsteadOfWideningTheBoxWithoutEnd) {
    const std::wstring longLines[] = {std::wstring(600, L'长'),
                                      std::wstring(300, L'x') + L" " + std::wstring(300, L'y')};
    for (const std::wstring& line : longLines) {
        const mfc_testing::MessageBoxLook look = mfc_testing::LookOfMessageBox(line.c_str(), MB_OK);
        EXPECT_LT(look.width, GetSystemMetrics(SM_CXSCREEN));
        // Only line breaks come in (a space where a line breaks goes).
        std::wstring shown(look.text);
        std::wstring written(line);
        EXPECT_NE(shown.find(L'\n'), std::wstring::npos);
        std::erase(shown, L'\n');
        std::erase(shown, L' ');
        std::erase(written, L' ');
        EXPECT_EQ(shown, written);
    }
}

}  // namespace
