#include "upload/terminal_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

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

}  // namespace
