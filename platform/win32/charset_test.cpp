#include "platform/win32/charset.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(CharsetToWideTest, DecodesByNameOrRefuses) {
    const struct {
        const char* charset;
        std::string bytes;
        std::optional<std::wstring> wide;  // none: refused
    } cases[] = {
        {"GBK", "\xD6\xD0\xCE\xC4", L"中文"},
        {"gbk", "\x80", L"€"},
        {"GB2312", "\xD6\xD0", L"中"},
        {"Big5", "\xA4\xA4\xA4\xE5", L"中文"},
        {"utf-8", "\xE4\xB8\xAD\xF0\x9F\x98\x80", L"中\U0001F600"},
        {"UTF8", "caf\xC3\xA9", L"café"},
        {"iso-8859-1", "caf\xE9", L"café"},
        {"iso_8859-1", "\xFF", L"ÿ"},
        {"GBK", "", L""},
        {"GBK", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
        // Not valid in the named set.
        {"GBK", "\xD6", std::nullopt},
        {"GBK", "a\xFF", std::nullopt},
        {"Big5", "\xA4", std::nullopt},
        {"utf-8", "\xD6\xD0\xCE\xC4", std::nullopt},
        {"utf-8", "\xED\xA0\x80", std::nullopt},
        {"ascii", "caf\xE9", std::nullopt},
        // Names iconv does not know, or that would carry an instruction to it.
        {"no-such-charset", "abc", std::nullopt},
        {"", "abc", std::nullopt},
        {"UTF-8//IGNORE", "a\xFF", std::nullopt},
        {"GBK//TRANSLIT", "abc", std::nullopt},
        {"GBK ", "abc", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.charset);
        std::wstring out = L"stale";
        const bool ok = CharsetToWide(c.charset, c.bytes, &out);
        ASSERT_EQ(ok, c.wide.has_value());
        EXPECT_EQ(out, c.wide.value_or(L""));
    }
}

// A system without a GB18030 decoder (Wine 8 has no code page 54936) refuses the name as
// unknown; one that has it must decode the four-byte forms.
TEST(CharsetToWideTest, DecodesGb18030FourByteFormsWhereTheSystemKnowsIt) {
    std::wstring out;
    if (!CharsetToWide("GB18030", "a", &out)) GTEST_SKIP() << "no GB18030 decoder here";
    ASSERT_TRUE(CharsetToWide("GB18030", "\x81\x30\x81\x30", &out));
    EXPECT_EQ(out, L"\u0080");
    EXPECT_FALSE(CharsetToWide("GB18030", "\x81\x30\x81", &out));
}

struct Utf8Case {
    const char* name;
    std::string bytes;
    bool valid;
};

// UTF-8 as a peer may declare it: only well-formed text (no overlong forms, surrogates or values
// above U+10FFFF, no truncated sequence) is valid.
class Utf8ValidityTest : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ValidityTest, Judges) {
    std::wstring out;
    EXPECT_EQ(CharsetToWide("utf-8", GetParam().bytes, &out), GetParam().valid);
}

const Utf8Case kUtf8Cases[] = {
    {"empty", "", true},
    {"ascii", "plain {\"a\":1}", true},
    {"two_three_four_bytes", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", true},
    {"highest_code_point", "\xF4\x8F\xBF\xBF", true},
    {"overlong_two_bytes", "\xC0\x80", false},
    {"overlong_c1", "\xC1\xBF", false},
    {"overlong_three_bytes", "\xE0\x80\x80", false},
    {"overlong_four_bytes", "\xF0\x80\x80\x80", false},
    {"surrogate", "\xED\xA0\x80", false},
    {"above_highest", "\xF4\x90\x80\x80", false},
    {"lead_f5", "\xF5\x80\x80\x80", false},
    {"lone_continuation", "a\x80", false},
    {"truncated_at_end", "ok\xE4\xB8", false},
    {"truncated_before_ascii", "\xE4\xB8x", false},
    {"gbk_text", "\xD6\xD0\xCE\xC4", false},
    {"latin1_text", "caf\xE9", false},
};

INSTANTIATE_TEST_SUITE_P(Bytes, Utf8ValidityTest, testing::ValuesIn(kUtf8Cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
