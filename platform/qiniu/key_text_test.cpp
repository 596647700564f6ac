#include "platform/qiniu/key_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/win32/scoped_locale.h"

namespace {

using namespace std::literals;

TEST(KeyToUtf8, ConvertsExactlyOrRefusesNamingTheKey) {
    const struct {
        const char* locale;
        std::string_view key;
        std::string_view utf8;  // empty with a message: refused
        const char* message;
    } cases[] = {
        {"C.UTF-8", "a/照片 1.jpg", "a/照片 1.jpg", ""},
        {"C", "", "", ""},
        {"zh_CN.GBK", "gbk/\xd5\xd5\xc6\xac.jpg", "gbk/照片.jpg", ""},
        {"C.UTF-8", "bad\xffkey", "",
         "the key \"bad\\xffkey\" is not valid text in the locale's character set (UTF-8); "
         "nothing was uploaded"},
        {"C", "bad\xffkey", "", "the key \"bad\\xffkey\""},
        {"C.UTF-8", "照\xe7\x89", "", "the key \"照\\xe7\\x89\""},
        {"zh_CN.GBK", "\xd5\xd5\xc6", "", "(GBK)"},
        // The message is UTF-8 whatever the key's code page: a box or console shows it as text.
        {"zh_CN.GBK", "\xd5\xd5\xc6", "", "the key \"照\\xc6\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.key)));
        ScopedLocale locale(c.locale);
        ASSERT_TRUE(locale.ok()) << c.locale;
        std::string utf8 = "left over";
        std::string err;
        const bool refused = *c.message != '\0';
        EXPECT_EQ(qiniu::KeyToUtf8(c.key, &utf8, &err), !refused);
        EXPECT_EQ(utf8, c.utf8);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
}

TEST(PrintableKey, EscapesUndefinedBytesAndControlsOnly) {
    const struct {
        const char* locale;
        std::string_view key;
        std::string_view printable;
    } cases[] = {
        {"C.UTF-8", "plain/key.jpg", "plain/key.jpg"},
        {"C.UTF-8", "照片/停车 场.jpg", "照片/停车 场.jpg"},
        {"C.UTF-8", "bad\xffkey", "bad\\xffkey"},
        {"C.UTF-8", "cut\xe7\x85", "cut\\xe7\\x85"},
        {"C.UTF-8", "esc\x1b[2Jtab\tdel\x7f", "esc\\x1b[2Jtab\\x09del\\x7f"},
        {"C.UTF-8", "nul\0end"sv, "nul\\x00end"},
        {"zh_CN.GBK", "\xd5\xd5\xc6\xac", "\xd5\xd5\xc6\xac"},
        {"zh_CN.GBK", "\xd5\xd5\xc6", "\xd5\xd5\\xc6"},
        {"zh_CN.GBK", "a\xff\x1b", "a\\xff\\x1b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.key)));
        ScopedLocale locale(c.locale);
        ASSERT_TRUE(locale.ok()) << c.locale;
        EXPECT_EQ(qiniu::PrintableKey(c.key), c.printable);
    }
}

}  // namespace
