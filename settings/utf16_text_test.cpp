/*
 * Feeds Utf16ToUtf8 a table of byte strings and compares both its verdict and the text it leaves
 * in the output.
 */
#include "settings/utf16_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Both byte orders, text beyond the basic plane, and what is no UTF-16 at all.
TEST(Utf16TextTest, ConvertsMarkedTextAndRefusesWhatIsNot) {
    const struct {
        const char* name;
        // Literals with a zero byte inside carry an explicit length, since construction from a
        // bare pointer stops at the first zero: 10 is the two mark bytes plus four two-byte units.
        std::string bytes;
        bool converted;
        // The surrogate pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600, four bytes
        // in UTF-8.
        std::string utf8;
    } cases[] = {
        {"little-endian",
         std::string("\xFF\xFE"
                     "a\0=\0\r\0\n\0",
                     10),
         true, "a=\r\n"},
        {"big-endian", std::string("\xFE\xFF\0a\0=", 6), true, "a="},
        {"mark alone", "\xFF\xFE", true, ""},
        {"Chinese", "\xFF\xFE\xBE\x8B\x6E\x7F", true, "设置"},
        {"surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), true, "\xF0\x9F\x98\x80"},
        {"no mark", std::string("a\0=\0", 4), false, ""},
        {"UTF-8 mark",
         "\xEF\xBB\xBF"
         "a=",
         false, ""},
        {"odd length",
         std::string("\xFF\xFE"
                     "a\0=",
                     5),
         false, ""},
        {"lone high surrogate",
         std::string("\xFF\xFE\x3D\xD8"
                     "a\0",
                     6),
         false, ""},
        {"high surrogate at the end", "\xFF\xFE\x3D\xD8", false, ""},
        {"lone low surrogate", std::string("\xFF\xFE\x00\xDE", 4), false, ""},
    };
    for (const auto& c : cases) {
        // Filled beforehand so that a refusal which leaves the output untouched fails too.
        std::string utf8 = "left over";
        EXPECT_EQ(Utf16ToUtf8(c.bytes, &utf8), c.converted) << c.name;
        EXPECT_EQ(utf8, c.utf8) << c.name;
    }
}

}  // namespace
