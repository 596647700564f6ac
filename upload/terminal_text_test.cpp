#include "upload/terminal_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/win32/scoped_locale.h"

namespace {

using namespace std::literals;

TEST(EscapeControls, EscapesWhatATerminalWouldObey) {
    const struct {
        std::string_view text;
        std::string_view shown;
    } cases[] = {
        {"", ""},
        {"plain text, 中文", "plain text, 中文"},
        {"line\r\nnext\tcolumn\n", "line\r\nnext\tcolumn\n"},
        {"crlf\r\n\r\n", "crlf\r\n\r\n"},
        {"\x1b]0;owned\x07title", "\\x1b]0;owned\\x07title"},
        {"\x1b[2J\x1b[1;1Hclear", "\\x1b[2J\\x1b[1;1Hclear"},
        {"bell\x07 back\x08 vt\x0b ff\x0c so\x0e", "bell\\x07 back\\x08 vt\\x0b ff\\x0c so\\x0e"},
        {"nul\0end"sv, "nul\\x00end"},
        {"\x1f\x7f", "\\x1f\\x7f"},
        // Bytes of other character sets pass: \x9b is half of a GBK character here.
        {"gbk \xd5\x9b, bad \xff", "gbk \xd5\x9b, bad \xff"},
        {"already \\x1b", "already \\x1b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeControls(c.text), c.shown) << testing::PrintToString(std::string(c.text));
    }
}

// A carriage return that ends no line, and the C1 controls (CSI, U+009B, starts the same
// sequences as ESC [), would let a peer's text draw over the lines before it: "\rUpload File x To
// y: success." at the end of an error would hide the error. Whether bytes 0x80 to 0x9f make a C1
// control depends on the locale's character set: in UTF-8 they are c2 80 to c2 9f; in GBK such a
// byte is half of another character.
TEST(EscapeControls, EscapesCarriageReturnsAndC1ControlsOfTheLocale) {
    const struct {
        const char* locale;
        std::string_view text;
        std::string_view shown;
    } cases[] = {
        {"C.UTF-8", "bad\rUpload File x To y: success.", "bad\\x0dUpload File x To y: success."},
        {"C.UTF-8", "ends\r", "ends\\x0d"},
        {"C.UTF-8", "\r\rtwice\r\n", "\\x0d\\x0dtwice\r\n"},
        {"C.UTF-8",
         "csi \xc2\x9b"
         "2J, nel \xc2\x85, pad \xc2\x80",
         "csi \\xc2\\x9b2J, nel \\xc2\\x85, pad \\xc2\\x80"},
        {"C.UTF-8", "printable \xc2\xa0\xc2\xa9 中文", "printable \xc2\xa0\xc2\xa9 中文"},
        {"C.UTF-8", "stray \x9b and cut \xc2", "stray \x9b and cut \xc2"},
        {"C", "csi \xc2\x9b", "csi \\xc2\\x9b"},
        {"zh_CN.GBK", "gbk \xd5\x9b\xc2\x9b", "gbk \xd5\x9b\xc2\x9b"},
        {"zh_CN.GBK", "cr\rover", "cr\\x0dover"},
    };
    for (const auto& c : cases) {
        ScopedLocale locale(c.locale);
        ASSERT_TRUE(locale.ok()) << c.locale;
        EXPECT_EQ(EscapeControls(c.text), c.shown)
            << c.locale << " " << testing::PrintToString(std::string(c.text));
    }
}

}  // namespace
