#include "platform/win32/convert.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/scoped_locale.h"

namespace {

using namespace std::literals;

// The C locale stands for UTF-8; zh_CN.GBK makes the ANSI code page a double-byte one.
const char* const kLocales[] = {"C", "C.UTF-8", "zh_CN.GBK"};

#define SWITCH_LOCALE(name)    \
    SCOPED_TRACE(name);        \
    ScopedLocale locale(name); \
    ASSERT_TRUE(locale.ok()) << (name) << " not installed; run scripts/install-deps"

struct NarrowCase {
    const char* locale;
    const char* in;
    std::string_view expected;
};

TEST(AnsiToUtf8Test, ConvertsTable) {
    const NarrowCase cases[] = {
        {"C", "", ""},
        {"zh_CN.GBK", "", ""},
        {"C", "{\"parkingLotId\":12345}", "{\"parkingLotId\":12345}"},
        {"zh_CN.GBK", "{\"parkingLotId\":12345}", "{\"parkingLotId\":12345}"},
        {"C", "中文", "中文"},
        {"C.UTF-8", "中文\U0001F600", "中文\U0001F600"},
        {"C", "a\xFFz", "a\xEF\xBF\xBDz"},
        {"zh_CN.GBK", "\xD6\xD0\xCE\xC4", "中文"},
        {"zh_CN.GBK", "\x80\xA8\xA6", "€é"},
        {"zh_CN.GBK", "a\x81", "a\xEF\xBF\xBD"},  // a lead byte cut short by the NUL
    };
    for (const NarrowCase& c : cases) {
        SWITCH_LOCALE(c.locale);
        EXPECT_EQ(AnsiToUtf8(c.in), c.expected) << testing::PrintToString(std::string(c.in));
    }
}

// What the lossy conversion would replace is refused; everything it keeps comes out the same.
TEST(AnsiToUtf8StrictTest, RefusesWhatTheLocaleDoesNotDefine) {
    const struct {
        const char* locale;
        std::string_view in;
        bool ok;
        std::string_view expected;
    } cases[] = {
        {"C", "", true, ""},
        {"C.UTF-8", "a/\xE7\x85\xA7.jpg", true, "a/照.jpg"},
        {"C.UTF-8", "nul\0inside"sv, true, "nul\0inside"sv},
        {"zh_CN.GBK", "\xD5\xD5\xC6\xAC.jpg", true, "照片.jpg"},
        {"C", "bad\xFFkey", false, ""},
        {"C.UTF-8", "bad\xFFkey", false, ""},
        {"C.UTF-8", "cut\xE7\x85", false, ""},     // a sequence cut short at the end
        {"C.UTF-8", "\xC0\xAFslash", false, ""},   // an overlong '/'
        {"C.UTF-8", "\xED\xA0\x80", false, ""},    // a surrogate
        {"zh_CN.GBK", "cut\xD5", false, ""},       // a lead byte without its trail byte
        {"zh_CN.GBK", "\xD5\xD5\xFF", false, ""},  // a byte GBK does not use
    };
    for (const auto& c : cases) {
        SWITCH_LOCALE(c.locale);
        SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
        std::string out = "left over";
        EXPECT_EQ(AnsiToUtf8Strict(c.in, &out), c.ok);
        EXPECT_EQ(out, c.expected);
    }
}

// What the locale cannot hold is refused, not replaced: the replacement would name another file
// or object than the one typed.
TEST(WideToBytesExactTest, RefusesWhatTheCodePageWouldReplace) {
    const wchar_t surrogate[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
    const struct {
        const char* locale;
        std::wstring_view in;
        bool ok;
        std::string_view expected;
    } cases[] = {
        {"C.UTF-8", L"", true, ""},
        {"C.UTF-8", L"a/照片😀.jpg", true, "a/\xE7\x85\xA7\xE7\x89\x87\xF0\x9F\x98\x80.jpg"},
        {"zh_CN.GBK", L"a/照片.jpg", true, "a/\xD5\xD5\xC6\xAC.jpg"},
        {"zh_CN.GBK", L"nul\0inside"sv, true, "nul\0inside"sv},
        {"zh_CN.GBK", L"a/照片😀.jpg", false, ""},
        {"zh_CN.GBK", L"한국", false, ""},
        {"zh_CN.GBK", L"?", true, "?"},
        {"C.UTF-8", surrogate, false, ""},
    };
    for (const auto& c : cases) {
        SWITCH_LOCALE(c.locale);
        std::string out = "left over";
        EXPECT_EQ(WideToBytesExact(CP_ACP, c.in, &out), c.ok) << testing::PrintToString(std::wstring(c.in));
        EXPECT_EQ(out, c.expected);
        // The plain conversion replaces instead, which is what the exact one must notice.
        std::string replaced;
        if (!c.ok) {
            EXPECT_TRUE(WideToBytes(CP_ACP, c.in, &replaced) && !replaced.empty());
        }
    }
}

TEST(Utf8ToAnsiTest, ConvertsTable) {
    const NarrowCase cases[] = {
        {"C", "", ""},
        {"zh_CN.GBK", "", ""},
        {"zh_CN.GBK", "{\"code\":0}", "{\"code\":0}"},
        {"C", "中文\U0001F600", "中文\U0001F600"},
        {"C", "a\xFFz", "a\xEF\xBF\xBDz"},
        {"zh_CN.GBK", "中文", "\xD6\xD0\xCE\xC4"},
        {"zh_CN.GBK", "a한\U0001F600b", "a??b"},  // characters GBK lacks
        {"zh_CN.GBK", "a\xFFz", "a?z"},           // U+FFFD, which GBK lacks too
    };
    for (const NarrowCase& c : cases) {
        SWITCH_LOCALE(c.locale);
        EXPECT_EQ(Utf8ToAnsi(c.in), c.expected) << testing::PrintToString(std::string(c.in));
    }
}

TEST(WideToAnsiTest, ConvertsTable) {
    const struct {
        const char* locale;
        const wchar_t* in;
        std::string_view expected;
    } cases[] = {
        {"C", L"", ""},
        {"zh_CN.GBK", L"", ""},
        {"zh_CN.GBK", L"token:abc=", "token:abc="},
        {"C", L"中文\U0001F600", "中文\U0001F600"},
        {"C", L"a\xD800z", "a\xEF\xBF\xBDz"},
        {"zh_CN.GBK", L"中文", "\xD6\xD0\xCE\xC4"},
        {"zh_CN.GBK", L"a한b", "a?b"},
    };
    for (const auto& c : cases) {
        SWITCH_LOCALE(c.locale);
        EXPECT_EQ(WideToAnsi(c.in), c.expected) << testing::PrintToString(std::wstring(c.in));
    }
}

TEST(AnsiToWideTest, ConvertsTable) {
    const struct {
        const char* locale;
        std::string in;
        std::wstring_view expected;
    } cases[] = {
        {"C", "", L""},
        {"zh_CN.GBK", "", L""},
        {"C", "https://127.0.0.1/x", L"https://127.0.0.1/x"},
        {"C", "a\0b"s, L"a"},
        {"zh_CN.GBK", "\xD6\xD0\0\xCE\xC4"s, L"中"},
        {"C", "中文", L"中文"},
        {"C", "\xE4\xB8", L"\xFFFD"},
        {"zh_CN.GBK", "\xD6\xD0\xCE\xC4", L"中文"},
        {"zh_CN.GBK", "a\x81", L"a\xFFFD"},
    };
    for (const auto& c : cases) {
        SWITCH_LOCALE(c.locale);
        EXPECT_EQ(AnsiToWide(c.in), c.expected) << testing::PrintToString(c.in);
    }
}

// Texts valid in the ANSI code page come back unchanged through UTF-8 and through wide text.
TEST(ConvertRoundTripTest, AnsiTextSurvives) {
    std::string long_gbk;
    std::string long_utf8;
    for (int i = 0; i < 5000; ++i) {
        long_gbk += "\xD6\xD0\xCE\xC4/";
        long_utf8 += "中文/";
    }
    const struct {
        const char* locale;
        std::vector<std::string> texts;
    } cases[] = {
        {"C", {"", "a/testUpload1.jpg", "中文\U0001F600", long_utf8}},
        {"C.UTF-8", {"C:\\work\\scap.jpg", "停车场"}},
        // 0x5C ('\') and 0x80 trail and lead bytes must not be taken for ASCII.
        {"zh_CN.GBK",
         {"", "C:\\work\\scap.jpg", "\xD6\xD0\xCE\xC4", "\x81\x5C\x95\x5C\x80", long_gbk}},
    };
    for (const auto& c : cases) {
        SWITCH_LOCALE(c.locale);
        for (const std::string& text : c.texts) {
            SCOPED_TRACE(text.size() < 40 ? text : text.substr(0, 40) + "...");
            EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(text.c_str()).c_str()), text);
            EXPECT_EQ(WideToAnsi(AnsiToWide(text).c_str()), text);
        }
    }
    ScopedLocale gbk("zh_CN.GBK");
    ASSERT_TRUE(gbk.ok());
    EXPECT_EQ(AnsiToUtf8(long_gbk.c_str()), long_utf8);
}

// Nothing of one locale sticks to the next call: each conversion asks for the locale anew.
TEST(ConvertRoundTripTest, FollowsLocaleSwitches) {
    for (int i = 0; i < 2; ++i) {
        for (const char* name : kLocales) {
            SWITCH_LOCALE(name);
            const bool gbk = std::string_view(name) == "zh_CN.GBK";
            EXPECT_EQ(Utf8ToAnsi("中"), gbk ? "\xD6\xD0" : "中");
            EXPECT_EQ(WideToAnsi(L"中"), gbk ? "\xD6\xD0" : "中");
        }
    }
}

}  // namespace
