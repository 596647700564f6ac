#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "platform/win32/scoped_locale.h"
#include "platform/win32/win32.h"

namespace {

TEST(CodePageCharsetTest, NamesNumberedCodePages) {
    const struct {
        UINT code_page;
        const char* charset;
    } cases[] = {
        {CP_UTF8, "UTF-8"},      {936, "GBK"},          {54936, "GB18030"},
        {950, "BIG5"},           {932, "CP932"},        {1252, "CP1252"},
        {20127, "ASCII"},        {28591, "ISO-8859-1"}, {1 /* CP_OEMCP */, ""},
        {1200 /* UTF-16 */, ""}, {12345, ""},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(CodePageCharset(c.code_page), c.charset) << c.code_page;
    }
}

// A misspelt name in the table would only show when someone meets that code page.
TEST(CodePageCharsetTest, EveryKnownCharsetOpensInIconv) {
    for (UINT code_page = 1; code_page <= 65535; ++code_page) {
        if (code_page == CP_THREAD_ACP) continue;
        const std::string charset = CodePageCharset(code_page);
        if (charset.empty()) continue;
        for (const auto& [from, to] :
             {std::pair{"UTF-32LE", charset.c_str()}, std::pair{charset.c_str(), "UTF-32LE"}}) {
            iconv_t cd = iconv_open(to, from);
            EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << code_page << " " << charset;
            if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
        }
    }
}

// Rows switch locales back and forth, so a charset remembered from an earlier call shows.
TEST(CodePageCharsetTest, AnsiCodePageFollowsTheLocale) {
    const struct {
        const char* locale;
        const char* charset;
    } cases[] = {
        {"C", "UTF-8"},           {"zh_CN.GBK", "GBK"}, {"POSIX", "UTF-8"},
        {"zh_CN.GBK", "GBK"},     {"C.UTF-8", "UTF-8"}, {"en_US.UTF-8", "UTF-8"},
        {"zh_CN.UTF-8", "UTF-8"},
    };
    for (const auto& c : cases) {
        ScopedLocale locale(c.locale);
        ASSERT_TRUE(locale.ok()) << c.locale << " not installed; run scripts/install-deps";
        EXPECT_STREQ(CodePageCharset(CP_ACP), c.charset) << c.locale;
        EXPECT_STREQ(CodePageCharset(CP_THREAD_ACP), c.charset) << c.locale;
    }
}

}  // namespace
