// What stands beside the system's text calls on Windows: the names of its code pages, and the
// application's conversions over the real calls in the ANSI code page the tests run under
// (scripts/wine-env gives Wine's programs code page 936).
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/convert.h"
#include "platform/win32/win32.h"

namespace {

TEST(CodePageWindowsTest, TheAnsiCodePageIsTheSystemsNotTheCLibrarys) {
    const std::string expected = GetACP() == 936     ? "GBK"
                                 : GetACP() == 65001 ? "UTF-8"
                                 : GetACP() == 1252  ? "CP1252"
                                                     : "CP" + std::to_string(GetACP());
    EXPECT_EQ(CodePageCharset(CP_ACP), expected);
    const struct {
        UINT code_page;
        const char* charset;
    } cases[] = {{936, "GBK"}, {950, "BIG5"}, {65001, "UTF-8"}, {54936, "GB18030"}, {12345, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code_page);
        EXPECT_STREQ(CodePageCharset(c.code_page), c.charset);
    }
}

TEST(CodePageWindowsTest, ConversionsGoThroughTheAnsiCodePage) {
    if (GetACP() != 936) GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 936";
    const struct {
        std::string ansi;
        std::string utf8;
        bool exact;
    } cases[] = {
        {"\xD6\xD0\xCE\xC4.txt", "\xE4\xB8\xAD\xE6\x96\x87.txt", true},  // 中文.txt
        {"plain", "plain", true},
        {"\x80", "\xE2\x82\xAC", true},  // the euro sign of Microsoft's GBK
        {"\xD6", "", false},             // a lead byte cut short
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        std::string strict;
        EXPECT_EQ(AnsiToUtf8Strict(c.ansi, &strict), c.exact);
        EXPECT_EQ(strict, c.utf8);
        if (!c.exact) continue;
        EXPECT_EQ(AnsiToUtf8(c.ansi.c_str()), c.utf8);
        EXPECT_EQ(Utf8ToAnsi(c.utf8.c_str()), c.ansi);
    }
    // A character code page 936 lacks has no exact form; the loose conversion replaces it.
    std::string narrow;
    EXPECT_FALSE(WideToBytesExact(CP_ACP, L"\u00E9\u0A85", &narrow));
    EXPECT_TRUE(narrow.empty());
    // Nor has one the system writes as a look-alike without setting the used-default flag: Wine's
    // best fit gives U+0101 (A8 A1) for U+0100 and U+00E0 (A8 A4) for U+00C0.
    for (const wchar_t* lookAlike : {L"\u0100.jpg", L"\u00C0.jpg"}) {
        EXPECT_FALSE(WideToBytesExact(CP_ACP, lookAlike, &narrow)) << narrow;
        EXPECT_FALSE(WideToBytesExact(936, lookAlike, &narrow)) << narrow;
    }
    EXPECT_FALSE(WideToAnsi(L"a\u0A85").empty());
    // wchar_t is UTF-16 here: a character beyond U+FFFF is two units and survives UTF-8.
    std::wstring wide;
    ASSERT_TRUE(BytesToWide(CP_UTF8, 0, "\xF0\x9F\x98\x80", &wide));
    EXPECT_EQ(wide.size(), 2u);
    ASSERT_TRUE(WideToBytes(CP_UTF8, wide, &narrow));
    EXPECT_EQ(narrow, "\xF0\x9F\x98\x80");
}

}  // namespace
