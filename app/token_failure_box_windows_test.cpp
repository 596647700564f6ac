// The box a desktop user meets when no token comes, read back through the window layer's test
// seam under Windows: the dialog's own text, then the reason on the next line. (On Linux the
// upload command's tests cover the same boxes against the sandbox.)
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/resource.h"
#include "app/zolvanedlg.h"
#include "platform/mfc/testing.h"
#include "platform/win32/convert.h"
#include "tests/test_base.h"

namespace {

using mfc_testing::Key;

// The dialog with its fields as they open; one press, then Esc. Returns the boxes shown.
std::vector<std::wstring> PressUpload() {
    std::vector<std::wstring> boxes;
    mfc_testing::SetMessageBoxHook([&](const CString& text, UINT) {
        boxes.emplace_back(text);
        return IDOK;
    });
    CZolvaneDlg dlg;
    bool pressed = false;
    mfc_testing::SetModalHook([&](CDialog& shown) {
        if (&shown != &dlg || pressed) return;  // the progress window ends by itself
        pressed = true;
        mfc_testing::ClickButton(shown, IDOK);
        mfc_testing::PressKey(shown, Key::Escape);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    mfc_testing::SetModalHook(nullptr);
    mfc_testing::SetMessageBoxHook(nullptr);
    return boxes;
}

TEST(TokenFailureBoxTest, ShowsTheReasonUnderTheDialogsText) {
    const char* const key = "0123456789abcdef";
    const struct {
        const char* name;
        std::vector<std::pair<const char*, const char*>> env;
        std::wstring begins;  // the second line
        std::wstring ends;
    } cases[] = {
        // Every place it was looked for: the machine's key, the user's file, the variable.
        {"no settings",
         {},
         L"设置缺失：record_host（已查找 HKLM\\SOFTWARE\\Zolvane、",
         L"\\zolvane\\zolvane.conf 和变量 ZOLVANE_RECORD_HOST）"},
        {"malformed setting",
         {{"ZOLVANE_RECORD_HOST", "localhost:1"}, {"ZOLVANE_CLIENT_ID", "NOT-HEX-NOT-HEX-NOT-"}},
         L"设置有误：client_id（20 lower-case hexadecimal characters）",
         L"）"},
        {"no answer",
         {{"ZOLVANE_RECORD_HOST", "localhost:1"},
          {"ZOLVANE_CLIENT_ID", "0123456789abcdef0123"},
          {"ZOLVANE_PARAM_KEY", key}},
         L"the record server gave no response: ",
         L"Couldn't connect to server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the user's own file under %APPDATA% and these variables are read.
        zolvane_test::HermeticSettings hermetic;
        zolvane_test::ScopedEnv none("ZOLVANE_CONFIG", "NUL");
        std::vector<std::unique_ptr<zolvane_test::ScopedEnv>> set;
        for (const auto& [name, value] : c.env) {
            set.push_back(std::make_unique<zolvane_test::ScopedEnv>(name, value));
        }
        const std::vector<std::wstring> boxes = PressUpload();
        ASSERT_EQ(boxes.size(), 1u);
        const std::wstring first = L"服务器无返回值\n";
        ASSERT_EQ(boxes[0].rfind(first, 0), 0u) << WideToAnsi(boxes[0].c_str());
        const std::wstring reason = boxes[0].substr(first.size());
        EXPECT_EQ(reason.rfind(c.begins, 0), 0u) << WideToAnsi(reason.c_str());
        EXPECT_TRUE(reason.ends_with(c.ends)) << WideToAnsi(reason.c_str());
        EXPECT_EQ(reason.find(L'\n'), std::wstring::npos);
        EXPECT_EQ(reason.find(AnsiToWide(key)), std::wstring::npos);
    }
}

}  // namespace
