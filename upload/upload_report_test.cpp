/*
 * Captures standard output around the report calls and compares it whole, so a changed space, line
 * end or escape fails.
 */
#include "upload/upload_report.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace std::literals;

// The report keeps its form; only what would reach the terminal as a control is escaped.
TEST(PrintErrorReport, EscapesThePeersTextAndKeepsTheForm) {
    UploadResult result;
    // PrintErrorReport does not read outcome, so kUploaded beside code 599 leaves the text
    // unchanged.
    result.outcome = UploadResult::Outcome::kUploaded;
    result.code = 599;
    result.message = "\x1b[2Jgone";
    result.responseHeader = "HTTP/1.1 599 \x1b[31mred\r\nX-Evil: \x1b]0;title\x07\r\n\r\n";
    // The s suffix keeps the literal's full length; as a plain C string the body would end at the
    // NUL, losing "after".
    result.responseBody = "{\"error\":\"\x1b[2Jgone\"}\0after"s;

    testing::internal::CaptureStdout();
    PrintUploadError("dir/\x1b[8mhidden.jpg", "key\x1b");
    PrintErrorReport(result);
    const std::string out = testing::internal::GetCapturedStdout();

    // CR and LF pass through as they are, while ESC, BEL and NUL come out as \x1b, \x07 and \x00.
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
