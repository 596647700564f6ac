#include "transport/response_text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/convert.h"
#include "tests/test_base.h"

namespace {

using zolvane_test::ScopedLocale;

struct CharsetCase {
    const char* name;
    std::string headers;
    std::string charset;
};

class FindCharsetTest : public testing::TestWithParam<CharsetCase> {};

TEST_P(FindCharsetTest, TakesTheFirstNamedCharset) {
    EXPECT_EQ(FindCharset(GetParam().headers), GetParam().charset);
}

const CharsetCase kCharsetCases[] = {
    {"json_content_type",
     "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n", "UTF-8"},
    {"no_space", "Content-Type: application/json;charset=utf-8\r\n", "utf-8"},
    {"key_in_capitals", "Content-Type: text/plain; CHARSET=Utf-8\r\n", "Utf-8"},
    {"quoted_value_is_none", "Content-Type: text/plain; charset=\"utf-8\"\r\n", ""},
    {"single_quoted_value_is_none", "Content-Type: text/plain; charset='utf-8'\r\n", ""},
    {"none", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n", ""},
    {"empty_block", "", ""},
    {"without_hyphen", "Content-Type: text/plain; charset=utf8\r\n", "utf8"},
    {"in_another_line", "X-Note: charset=utf-8\r\nContent-Type: text/plain\r\n", "utf-8"},
    {"inside_a_longer_word", "X-Note: mycharset=gbk\r\n", "gbk"},
    {"first_of_two", "X-A: charset=gbk\r\nContent-Type: text/plain; charset=utf-8\r\n", "gbk"},
    {"empty_value_is_skipped", "X-A: charset=\r\nX-B: charset=utf-8\r\n", "utf-8"},
    {"quoted_then_bare", "X-A: charset=\"gbk\"\r\nX-B: charset=UTF-8\r\n", "UTF-8"},
    {"space_after_equals", "Content-Type: text/plain; charset= utf-8\r\n", ""},
    {"stops_at_other_characters", "Content-Type: text/plain; charset=UTF-8.5;x\r\n", "UTF-8"},
    {"underscore_and_digits", "Content-Type: text/plain; charset=iso_8859-1\r\n", "iso_8859-1"},
    {"at_the_very_end", "Content-Type: text/plain; charset=gb2312", "gb2312"},
    {"key_cut_short", "Content-Type: text/plain; charset", ""},
    {"key_without_value_at_end", "Content-Type: text/plain; charset=", ""},
};

INSTANTIATE_TEST_SUITE_P(Headers, FindCharsetTest, testing::ValuesIn(kCharsetCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A body decoded under a given ANSI code page, compared as the narrow text the transport hands
// on (WideToAnsi), which is what the caller finally sees.
struct DecodeCase {
    const char* name;
    const char* locale;
    std::string body;
    std::string charset;
    std::string narrow;
};

class DecodeResponseBodyTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeResponseBodyTest, DecodesByCharset) {
    const DecodeCase& c = GetParam();
    ScopedLocale locale(c.locale);
    if (!locale.ok()) GTEST_SKIP() << "locale " << c.locale << " is not installed";
    const std::wstring text = DecodeResponseBody(c.body, c.charset);
    EXPECT_EQ(text.find(L'\0'), std::wstring::npos);
    EXPECT_EQ(WideToAnsi(text.c_str()), c.narrow);
}

// "café 中 한" in UTF-8: é and 中 exist in GBK, 한 does not.
const std::string kMixedUtf8 = "caf\xC3\xA9 \xE4\xB8\xAD \xED\x95\x9C";
const std::string kMixedGbk = "caf\xA8\xA6 \xD6\xD0 ?";
const std::string kChineseGbk = "\xD6\xD0\xCE\xC4";  // 中文
const std::string kChineseUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";
// UTF-8 bytes that also happen to be valid GBK: "café" read as GBK is "caf" and one hanzi.
const std::string kCafeUtf8 = "caf\xC3\xA9";

const DecodeCase kDecodeCases[] = {
    {"utf8_locale_utf8_body", "C.UTF-8", kMixedUtf8, "utf-8", kMixedUtf8},
    {"utf8_locale_no_charset", "C.UTF-8", kMixedUtf8, "", kMixedUtf8},
    {"utf8_locale_empty_body", "C.UTF-8", "", "utf-8", ""},
    {"utf8_locale_nul_cuts", "C.UTF-8", std::string("ab\0cd", 5), "utf-8", "ab"},
    {"utf8_locale_nul_first", "C.UTF-8", std::string("\0cd", 3), "", ""},
    {"posix_locale_counts_as_utf8", "C", kChineseUtf8, "", kChineseUtf8},
    {"gbk_utf8_charset", "zh_CN.GBK", kMixedUtf8, "utf-8", kMixedGbk},
    {"gbk_charset_any_case", "zh_CN.GBK", kMixedUtf8, "UtF-8", kMixedGbk},
    {"gbk_unknown_charset_falls_back", "zh_CN.GBK", kCafeUtf8, "utf-8x", kCafeUtf8},
    {"gbk_charset_without_hyphen", "zh_CN.GBK", kCafeUtf8, "utf8", "caf\xA8\xA6"},
    {"gbk_no_charset", "zh_CN.GBK", kCafeUtf8, "", kCafeUtf8},
    // "cafÃ©": GBK has neither Ã nor ©.
    {"gbk_latin1_charset", "zh_CN.GBK", kCafeUtf8, "iso-8859-1", "caf??"},
    {"gbk_chinese_utf8", "zh_CN.GBK", kChineseUtf8, "UTF-8", kChineseGbk},
    {"gbk_invalid_utf8_falls_back", "zh_CN.GBK", kChineseGbk, "utf-8", kChineseGbk},
    {"gbk_nul_cuts_after_decoding_rule", "zh_CN.GBK", kChineseUtf8 + std::string("\0x", 2), "utf-8",
     kChineseGbk},
    {"gbk_invalid_after_nul_still_falls_back", "zh_CN.GBK", kCafeUtf8 + std::string("\0\xFF", 2),
     "utf-8", kCafeUtf8},
    // Any character set iconv knows, whatever the locale.
    {"gbk_locale_gbk_body", "zh_CN.GBK", kChineseGbk, "GBK", kChineseGbk},
    {"utf8_locale_gbk_body", "C.UTF-8", kChineseGbk, "gbk", kChineseUtf8},
    {"utf8_locale_gb2312_body", "C.UTF-8", kChineseGbk, "GB2312", kChineseUtf8},
    {"utf8_locale_gb18030_body", "C.UTF-8", "\x81\x30\x81\x30", "GB18030", "\xC2\x80"},
    {"utf8_locale_big5_body", "C.UTF-8", "\xA4\xA4\xA4\xE5", "Big5", kChineseUtf8},
    {"gbk_locale_big5_body", "zh_CN.GBK", "\xA4\xA4\xA4\xE5", "BIG5", kChineseGbk},
    {"utf8_locale_latin1_body", "C.UTF-8", "caf\xE9", "ISO-8859-1", kCafeUtf8},
    // A body invalid in its declared set is read as an undeclared one.
    {"utf8_locale_invalid_gbk_falls_back", "C.UTF-8", "a\xFF", "GBK", "a\xEF\xBF\xBD"},
    {"utf8_locale_truncated_gbk_falls_back", "C.UTF-8", "a\xD6", "GBK", "a\xEF\xBF\xBD"},
    {"gbk_locale_invalid_big5_falls_back", "zh_CN.GBK", kChineseGbk + "\xA4", "Big5",
     kChineseGbk + "?"},
    {"utf8_locale_unknown_charset", "C.UTF-8", kChineseUtf8, "x-no-such-set", kChineseUtf8},
    // Where a zero byte can be half a character, the text is cut at its first NUL character.
    {"utf16_zero_bytes_inside_characters", "C.UTF-8", std::string("\x2D\x4E\x41\x00", 4),
     "UTF-16LE",
     "\xE4\xB8\xAD"
     "A"},
    {"utf16_nul_character_cuts", "C.UTF-8", std::string("\x2D\x4E\x00\x00\x41\x00", 6), "UTF-16LE",
     "\xE4\xB8\xAD"},
};

INSTANTIATE_TEST_SUITE_P(Bodies, DecodeResponseBodyTest, testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
