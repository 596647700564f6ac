// The dialog's fields on their way to the upload, in the system's code page 936 (Wine's under
// scripts/wine-env): a character the code page lacks is refused even where the system would write
// a look-alike for it without a word, as zolvane-cli.exe refuses it on its command line.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "upload/upload_text.h"

namespace {

TEST(UploadTextWindowsTest, ALookAlikeIsRefusedNotSent) {
    if (GetACP() != 936) GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 936";
    const struct {
        const wchar_t* typed;
        const char* shown;  // in the report lines, when refused
    } cases[] = {
        {L"\u0100.jpg", "\\u0100.jpg"},  // best fit: U+0101 (A8 A1) in Wine, 'A' in Windows
        {L"\u00C0.jpg", "\\u00c0.jpg"},  // best fit: U+00E0 (A8 A4) in Wine
        {L"\u0A98.jpg", "\\u0a98.jpg"},  // no look-alike at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        for (const UploadText& text : {KeyText(c.typed), LocalFileText(c.typed)}) {
            EXPECT_FALSE(text.refusal.empty());
            EXPECT_EQ(text.text.value_or("(none)"), c.shown);
        }
    }
    // What the code page holds goes as it is.
    const UploadText held = KeyText(L"a/\u7167\u7247.jpg");  // 照片
    EXPECT_TRUE(held.refusal.empty()) << held.refusal;
    EXPECT_EQ(held.text.value_or(""), "a/\xD5\xD5\xC6\xAC.jpg");
}

}  // namespace
