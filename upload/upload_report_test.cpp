#include "upload/upload_report.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/qiniu/buffer.h"
#include "upload/terminal_text.h"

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

// The report keeps its form; only what would reach the terminal as a control is escaped.
TEST(PrintErrorReport, EscapesThePeersTextAndKeepsTheForm) {
    Qiniu_Client client;
    Qiniu_Client_InitNoAuth(&client, 64);
    const std::string header = "HTTP/1.1 599 \x1b[31mred\r\nX-Evil: \x1b]0;title\x07\r\n\r\n";
    const std::string body = "{\"error\":\"\x1b[2Jgone\"}\0after"s;
    ASSERT_TRUE(qiniu::BufferAppend(&client.respHeader, header.data(), header.size()));
    ASSERT_TRUE(qiniu::BufferAppend(&client.b, body.data(), body.size()));

    testing::internal::CaptureStdout();
    PrintUploadError("dir/\x1b[8mhidden.jpg", "key\x1b");
    PrintErrorReport(&client, Qiniu_Error{599, "\x1b[2Jgone"});
    const std::string out = testing::internal::GetCapturedStdout();
    Qiniu_Client_Cleanup(&client);

    EXPECT_EQ(out,
              "Upload File dir/\\x1b[8mhidden.jpg To key\\x1b: error.\n"
              "\nerror code: 599, message: \\x1b[2Jgone\n"
              "response header:\nHTTP/1.1 599 \\x1b[31mred\r\nX-Evil: \\x1b]0;title\\x07\r\n\r\n"
              "response body:\n{\"error\":\"\\x1b[2Jgone\"}\\x00after"
              "\n\n\n");
}

TEST(PrintUploadSuccess, AbsentTextsPrintAsNull) {
    testing::internal::CaptureStdout();
    PrintUploadSuccess(nullptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Upload File (null) To (null): success.\n");
}

}  // namespace
