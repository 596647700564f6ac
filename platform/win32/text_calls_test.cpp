#include <gtest/gtest.h>
#include <locale.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/win32/scoped_locale.h"
#include "platform/win32/win32.h"

namespace {

using namespace std::literals;

// Checks one conversion the way callers use it: a measuring call, then a buffer of exactly the
// measured size (nothing may be written past the converted units, not even a terminator the
// caller did not count), then a buffer one unit too small, which must fail.
template <typename Unit>
void ExpectConversion(const std::function<int(Unit*, int)>& convert,
                      std::basic_string_view<Unit> expected) {
    const int size = static_cast<int>(expected.size());
    EXPECT_EQ(convert(nullptr, 0), size) << "measuring call";

    const Unit sentinel = static_cast<Unit>('#');
    std::vector<Unit> buffer(expected.size() + 2, sentinel);
    ASSERT_EQ(convert(buffer.data(), size), size);
    EXPECT_EQ(std::basic_string_view<Unit>(buffer.data(), expected.size()), expected);
    EXPECT_EQ(buffer[expected.size()], sentinel) << "wrote past the converted units";

    if (size > 1) {  // a size of 0 would be a measuring call
        std::vector<Unit> small(expected.size() + 1, sentinel);
        EXPECT_EQ(convert(small.data(), size - 1), 0) << "buffer one unit too small";
    }
}

struct DecodeCase {
    const char* locale;
    UINT code_page;
    std::string_view in;  // string literals, so in.data() is NUL-terminated for length -1
    int length;           // -1, or the explicit length in.size()
    std::wstring_view expected;
};

const DecodeCase kDecodeCases[] = {
    // Lengths and terminators.
    {"C", CP_UTF8, "abc", -1, L"abc\0"sv},
    {"C", CP_UTF8, "abc", 3, L"abc"},
    {"C", CP_UTF8, "", -1, L"\0"sv},
    {"C", CP_UTF8, "a\0b"sv, 3, L"a\0b"sv},
    {"C", CP_UTF8, "a\0b"sv, -1, L"a\0"sv},
    {"C", CP_UTF8, "中文", -1, L"中文\0"sv},
    // A character beyond U+FFFF is one wide unit here, not a surrogate pair.
    {"C", CP_UTF8, "\xF0\x9F\x98\x80", -1, L"\U0001F600\0"sv},
    // Ill-formed UTF-8: one U+FFFD for each longest start of a well-formed sequence.
    {"C", CP_UTF8, "a\xFFz", 3, L"a\xFFFDz"},
    {"C", CP_UTF8, "\x80\x80", 2, L"\xFFFD\xFFFD"},
    {"C", CP_UTF8, "\xC0\x80", 2, L"\xFFFD\xFFFD"},                      // overlong NUL
    {"C", CP_UTF8, "\xE0\x80\xAF", 3, L"\xFFFD\xFFFD\xFFFD"},            // overlong '/'
    {"C", CP_UTF8, "\xED\xA0\x80", 3, L"\xFFFD\xFFFD\xFFFD"},            // a surrogate
    {"C", CP_UTF8, "\xF4\x90\x80\x80", 4, L"\xFFFD\xFFFD\xFFFD\xFFFD"},  // beyond U+10FFFF
    {"C", CP_UTF8, "\xE4\xB8z", 3, L"\xFFFDz"},                          // cut short mid-text
    {"C", CP_UTF8, "\xE4\xB8", 2, L"\xFFFD"},                            // cut short at the end
    {"C", CP_UTF8, "x\xF0\x9F\x98", -1, L"x\xFFFD\0"sv},                 // cut short by the NUL
    {"C", CP_UTF8, "\xF0\x80", 2, L"\xFFFD\xFFFD"},
    {"C", CP_UTF8, "\xEF\xBB\xBFz", 4, L"\xFEFFz"},  // not taken for a byte-order mark
    // Numbered code pages.
    {"C", 936, "\xD6\xD0\xCE\xC4", -1, L"中文\0"sv},
    {"C", 936, "\x80\xA8\xA6", 3, L"€é"},
    {"C", 936, "\x81 ", 2, L"\xFFFD "},  // a lead byte without its trail byte
    {"C", 936, "a\x81", 2, L"a\xFFFD"},
    {"C", 54936, "\x81\x30\x81\x30\x83\x36\x84\x33", 8, L"\x80한"},
    {"C", 950, "\xA4\xA4", 2, L"中"},
    {"C", 932, "\x82\xA0", 2, L"あ"},
    {"C", 1252, "\x80\xE9", 2, L"€é"},
    // The ANSI code page follows the locale; C and POSIX count as UTF-8.
    {"C", CP_ACP, "中", -1, L"中\0"sv},
    {"POSIX", CP_ACP, "中", -1, L"中\0"sv},
    {"C.UTF-8", CP_ACP, "中", -1, L"中\0"sv},
    {"zh_CN.GBK", CP_ACP, "\xD6\xD0", -1, L"中\0"sv},
    {"zh_CN.GBK", CP_THREAD_ACP, "\xD6\xD0\x81", -1, L"中\xFFFD\0"sv},
    {"C", CP_ACP, "\xD6\xD0", 2, L"\xFFFD\xFFFD"},
};

TEST(MultiByteToWideCharTest, ConvertsTable) {
    for (const DecodeCase& c : kDecodeCases) {
        SCOPED_TRACE(testing::Message() << c.locale << " code page " << c.code_page << " input "
                                        << testing::PrintToString(std::string(c.in)));
        ScopedLocale locale(c.locale);
        ASSERT_TRUE(locale.ok()) << "locale not installed; run scripts/install-deps";
        ExpectConversion<wchar_t>(
            [&](wchar_t* out, int size) {
                return MultiByteToWideChar(c.code_page, 0, c.in.data(), c.length, out, size);
            },
            c.expected);
    }
}

struct EncodeCase {
    const char* locale;
    UINT code_page;
    std::wstring_view in;  // wide literals, so in.data() is NUL-terminated for length -1
    int length;
    const char* default_char;
    std::string_view expected;
    BOOL used_default;  // ignored for UTF-8, which reports nothing
};

const EncodeCase kEncodeCases[] = {
    {"C", CP_UTF8, L"abc", -1, nullptr, "abc\0"sv, FALSE},
    {"C", CP_UTF8, L"", -1, nullptr, "\0"sv, FALSE},
    {"C", CP_UTF8, L"a\0b"sv, 3, nullptr, "a\0b"sv, FALSE},
    {"C", CP_UTF8, L"中文", 2, nullptr, "中文", FALSE},
    {"C", CP_UTF8, L"\U0001F600", 1, nullptr, "\xF0\x9F\x98\x80", FALSE},
    {"C", CP_UTF8, L"\xFEFFz", 2, nullptr, "\xEF\xBB\xBFz", FALSE},
    // Wide values that are no character become U+FFFD in UTF-8.
    {"C", CP_UTF8, L"a\xD800z", 3, nullptr, "a\xEF\xBF\xBDz", FALSE},
    {"C", CP_UTF8, L"\x110000", 1, nullptr, "\xEF\xBF\xBD", FALSE},
    {"C", CP_ACP, L"\xDFFF", 1, nullptr, "\xEF\xBF\xBD", FALSE},
    // What GBK lacks becomes '?', one for each character.
    {"C", 936, L"中文", -1, nullptr, "\xD6\xD0\xCE\xC4\0"sv, FALSE},
    {"C", 936, L"é€", 2, nullptr, "\xA8\xA6\x80", FALSE},
    {"C", 936, L"a한b", 3, nullptr, "a?b", TRUE},
    {"C", 936, L"a\U0001F600b", 3, nullptr, "a?b", TRUE},
    {"C", 936, L"a\xD800z", 3, nullptr, "a?z", TRUE},
    {"C", 936, L"한국", 2, "*", "**", TRUE},
    {"C", 54936, L"한\U0001F600", 2, nullptr, "\x83\x36\x84\x33\x94\x39\xFC\x36", FALSE},
    {"C", 1252, L"€é中", 3, nullptr, "\x80\xE9?", TRUE},
    {"C", CP_ACP, L"中", -1, nullptr, "中\0"sv, FALSE},
    {"zh_CN.GBK", CP_ACP, L"中", -1, nullptr, "\xD6\xD0\0"sv, FALSE},
    {"zh_CN.GBK", CP_THREAD_ACP, L"中한", 2, nullptr, "\xD6\xD0?", TRUE},
};

TEST(WideCharToMultiByteTest, ConvertsTable) {
    for (const EncodeCase& c : kEncodeCases) {
        SCOPED_TRACE(testing::Message() << c.locale << " code page " << c.code_page << " input "
                                        << testing::PrintToString(std::wstring(c.in)));
        ScopedLocale locale(c.locale);
        ASSERT_TRUE(locale.ok()) << "locale not installed; run scripts/install-deps";
        const bool utf8 = std::string_view(CodePageCharset(c.code_page)) == "UTF-8";
        // Code written for Windows asks for no look-alikes; these calls write none either way.
        for (const DWORD flags : {DWORD{0}, WC_NO_BEST_FIT_CHARS}) {
            if (utf8 && flags != 0) continue;
            SCOPED_TRACE(testing::Message() << "flags " << flags);
            ExpectConversion<char>(
                [&](char* out, int size) {
                    BOOL used = -1;
                    const int result =
                        WideCharToMultiByte(c.code_page, flags, c.in.data(), c.length, out, size,
                                            c.default_char, utf8 ? nullptr : &used);
                    if (!utf8 && result != 0) {
                        EXPECT_EQ(used, c.used_default);
                    }
                    return result;
                },
                c.expected);
        }
    }
}

TEST(TextCallsTest, RejectsBadArguments) {
    wchar_t wide[8];
    char narrow[8];
    BOOL used = FALSE;
    const struct {
        const char* name;
        std::function<int()> call;
    } cases[] = {
        {"null narrow input",
         [&] { return MultiByteToWideChar(CP_UTF8, 0, nullptr, -1, wide, 8); }},
        {"narrow length 0", [&] { return MultiByteToWideChar(CP_UTF8, 0, "a", 0, wide, 8); }},
        {"narrow length -2", [&] { return MultiByteToWideChar(CP_UTF8, 0, "a", -2, wide, 8); }},
        {"wide size -1", [&] { return MultiByteToWideChar(CP_UTF8, 0, "a", -1, wide, -1); }},
        {"null wide output", [&] { return MultiByteToWideChar(CP_UTF8, 0, "a", -1, nullptr, 8); }},
        {"unknown code page", [&] { return MultiByteToWideChar(12345, 0, "a", -1, wide, 8); }},
        {"OEM code page", [&] { return MultiByteToWideChar(1, 0, "a", -1, wide, 8); }},
        {"flags", [&] { return MultiByteToWideChar(CP_UTF8, 1, "a", -1, wide, 8); }},
        {"wide output too small",
         [&] { return MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wide, 3); }},
        {"null wide input",
         [&] { return WideCharToMultiByte(936, 0, nullptr, -1, narrow, 8, nullptr, nullptr); }},
        {"wide length 0",
         [&] { return WideCharToMultiByte(936, 0, L"a", 0, narrow, 8, nullptr, nullptr); }},
        {"wide length -2",
         [&] { return WideCharToMultiByte(936, 0, L"a", -2, narrow, 8, nullptr, nullptr); }},
        {"narrow size -1",
         [&] { return WideCharToMultiByte(936, 0, L"a", -1, narrow, -1, nullptr, nullptr); }},
        {"null narrow output",
         [&] { return WideCharToMultiByte(936, 0, L"a", -1, nullptr, 8, nullptr, nullptr); }},
        {"unknown code page",
         [&] { return WideCharToMultiByte(12345, 0, L"a", -1, narrow, 8, nullptr, nullptr); }},
        {"flags",
         [&] { return WideCharToMultiByte(936, 0x200, L"a", -1, narrow, 8, nullptr, nullptr); }},
        {"UTF-8 with WC_NO_BEST_FIT_CHARS",
         [&] {
             return WideCharToMultiByte(CP_UTF8, WC_NO_BEST_FIT_CHARS, L"a", -1, narrow, 8, nullptr,
                                        nullptr);
         }},
        {"narrow output too small",
         [&] { return WideCharToMultiByte(936, 0, L"中", -1, narrow, 2, nullptr, nullptr); }},
        {"UTF-8 with a default character",
         [&] { return WideCharToMultiByte(CP_UTF8, 0, L"a", -1, narrow, 8, "?", nullptr); }},
        {"UTF-8 with a used-default flag",
         [&] { return WideCharToMultiByte(CP_UTF8, 0, L"a", -1, narrow, 8, nullptr, &used); }},
        {"UTF-8 locale with a used-default flag",
         [&] { return WideCharToMultiByte(CP_ACP, 0, L"a", -1, narrow, 8, nullptr, &used); }},
        {"WC_ERR_INVALID_CHARS for a code page other than UTF-8",
         [&] {
             return WideCharToMultiByte(936, WC_ERR_INVALID_CHARS, L"a", -1, narrow, 8, nullptr,
                                        nullptr);
         }},
        {"WC_ERR_INVALID_CHARS and a surrogate",
         [&] {
             const wchar_t surrogate[] = {L'a', static_cast<wchar_t>(0xD800), 0};
             return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, surrogate, -1, narrow, 8,
                                        nullptr, nullptr);
         }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), 0) << c.name;
    }
}

// Long texts make iconv stop for room in its output many times, also in the middle of a run
// of replacements.
TEST(TextCallsTest, ConvertsLongTexts) {
    std::string utf8;
    std::wstring wide;
    std::string gbk;
    for (int i = 0; i < 20000; ++i) {
        if (i % 997 == 0) {
            utf8 += "\xFF\xFF";
            wide += L"\xFFFD\xFFFD";
            gbk += "??";
        } else {
            utf8 += "中";
            wide += L'中';
            gbk += "\xD6\xD0";
        }
    }
    const int utf8_length = static_cast<int>(utf8.size());
    const int wide_length = static_cast<int>(wide.size());
    std::wstring decoded(wide.size(), L'\0');
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), utf8_length, nullptr, 0), wide_length);
    ASSERT_EQ(
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), utf8_length, decoded.data(), wide_length),
        wide_length);
    EXPECT_EQ(decoded, wide);

    std::string encoded(gbk.size(), '\0');
    const int gbk_length = static_cast<int>(gbk.size());
    ASSERT_EQ(WideCharToMultiByte(936, 0, wide.data(), wide_length, encoded.data(), gbk_length,
                                  nullptr, nullptr),
              gbk_length);
    EXPECT_EQ(encoded, gbk);
}

// The calls keep no shared state, so threads converting at once do not disturb each other.
TEST(TextCallsTest, ThreadsConvertAtOnce) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&wrong, t] {
            const UINT code_page = t % 2 == 0 ? 936 : CP_UTF8;
            const char* narrow = t % 2 == 0 ? "\xD6\xD0\xCE\xC4" : "中文";
            for (int i = 0; i < 300; ++i) {
                wchar_t wide[8] = {};
                char back[16] = {};
                if (MultiByteToWideChar(code_page, 0, narrow, -1, wide, 8) != 3 ||
                    std::wstring_view(wide) != L"中文" ||
                    WideCharToMultiByte(code_page, 0, wide, -1, back, 16, nullptr, nullptr) == 0 ||
                    std::string_view(back) != narrow) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// CP_THREAD_ACP, like nl_langinfo, follows a locale a thread takes with uselocale.
TEST(TextCallsTest, ThreadCodePageFollowsTheThreadsLocale) {
    ScopedLocale global("C.UTF-8");
    ASSERT_TRUE(global.ok());
    locale_t gbk = newlocale(LC_ALL_MASK, "zh_CN.GBK", nullptr);
    ASSERT_NE(gbk, locale_t{}) << "locale not installed; run scripts/install-deps";
    int count = 0;
    wchar_t wide[4] = {};
    std::thread([&] {
        const locale_t before = uselocale(gbk);
        count = MultiByteToWideChar(CP_THREAD_ACP, 0, "\xD6\xD0", -1, wide, 4);
        uselocale(before);
    }).join();
    freelocale(gbk);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(std::wstring_view(wide), L"中");
    EXPECT_STREQ(CodePageCharset(CP_THREAD_ACP), "UTF-8");
}

// With MB_ERR_INVALID_CHARS, text the code page does not define fails the call instead of
// turning into U+FFFD; well-formed text converts as without the flag.
TEST(TextCallsTest, InvalidCharsFlagRefusesWhatFlagsZeroWouldReplace) {
    const struct {
        UINT codePage;
        std::string_view bytes;
        int expected;  // wide units, or 0 for a refusal
    } cases[] = {
        {CP_UTF8, "a\xE4\xB8\xAD"sv, 2},
        {CP_UTF8, "a\xFF" "b"sv, 0},
        {CP_UTF8, "\xC0\xAF"sv, 0},          // overlong
        {CP_UTF8, "\xED\xA0\x80"sv, 0},      // surrogate
        {CP_UTF8, "\xF4\x90\x80\x80"sv, 0},  // beyond U+10FFFF
        {CP_UTF8, "ab\xE4\xB8"sv, 0},        // cut short
        {936, "\xD6\xD0"sv, 1},
        {936, "\xD6"sv, 0},
    };
    for (const auto& c : cases) {
        const int length = static_cast<int>(c.bytes.size());
        EXPECT_EQ(MultiByteToWideChar(c.codePage, MB_ERR_INVALID_CHARS, c.bytes.data(), length,
                                      nullptr, 0),
                  c.expected)
            << c.codePage << " " << c.bytes;
        EXPECT_GT(MultiByteToWideChar(c.codePage, 0, c.bytes.data(), length, nullptr, 0), 0);
    }
}

}  // namespace
