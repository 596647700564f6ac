#include "sandbox/form_parser.h"

#include <gtest/gtest.h>

#include <vector>

namespace sandbox {
namespace {

struct Seen {
    std::vector<FormParser::Part> parts;
    std::vector<std::string> data;  // per part
};

// Feeds body in pieces of `piece` bytes; false when the parser refused it or did not end.
bool Parse(const std::string& content_type, const std::string& body, std::size_t piece,
           Seen* seen) {
    std::optional<std::string> boundary = FormParser::Boundary(content_type);
    if (!boundary) return false;
    FormParser parser(
        *boundary,
        [seen](const FormParser::Part& p) {
            seen->parts.push_back(p);
            seen->data.emplace_back();
            return true;
        },
        [seen](const char* data, std::size_t size) {
            seen->data.back().append(data, size);
            return true;
        });
    for (std::size_t at = 0; at < body.size(); at += piece) {
        if (!parser.Feed(body.data() + at, std::min(piece, body.size() - at))) return false;
    }
    return parser.done();
}

const std::string kType = "multipart/form-data; boundary=XyZ";

// Every split of the body gives the same parts, boundaries straddling pieces included; the
// file's bytes hold things that look like parts of a boundary.
TEST(FormParser, ReadsPartsWhateverThePieces) {
    const std::string file = "a\r\n--XyQ\r\n--Xy\r\r\n-\r\n--X end\r";
    const std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\nt0k\r\n"
        "--XyZ\r\ncontent-disposition: form-data; name=\"key\"\r\nContent-Type: text/plain\r\n"
        "\r\n\r\n--XyZ\r\nContent-Disposition: form-data; name=\"file\"; "
        "filename=\"a \\\"b\\\".jpg\"\r\n\r\n" +
        file + "\r\n--XyZ--\r\nepilogue";
    for (std::size_t piece = 1; piece <= body.size(); ++piece) {
        Seen seen;
        ASSERT_TRUE(Parse(kType, body, piece, &seen)) << "pieces of " << piece;
        ASSERT_EQ(seen.parts.size(), 3u) << piece;
        EXPECT_EQ(seen.parts[0].name, "token");
        EXPECT_EQ(seen.data[0], "t0k") << piece;
        EXPECT_EQ(seen.parts[1].name, "key");
        EXPECT_EQ(seen.data[1], "") << piece;
        EXPECT_EQ(seen.parts[2].name, "file");
        EXPECT_EQ(seen.parts[2].filename, "a \"b\".jpg");
        EXPECT_EQ(seen.data[2], file) << piece;
    }
}

TEST(FormParser, RefusesMalformedBodies) {
    const struct {
        const char* name;
        std::string type;
        std::string body;
    } cases[] = {
        {"no boundary parameter", "multipart/form-data", "--XyZ--"},
        {"not a form", "text/plain; boundary=XyZ", "--XyZ--"},
        {"never ends", kType, "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx"},
        {"no closing boundary", kType, "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n"},
        {"part without a name", kType,
         "--XyZ\r\nContent-Disposition: form-data\r\n\r\nx\r\n--XyZ--"},
        {"part without headers", kType, "--XyZ\r\n\r\nx\r\n--XyZ--"},
        {"header line without a colon", kType,
         "--XyZ\r\nContent-Disposition form-data; name=\"a\"\r\n\r\nx\r\n--XyZ--"},
        {"unterminated quote", kType,
         "--XyZ\r\nContent-Disposition: form-data; name=\"a\r\n\r\nx\r\n--XyZ--"},
        {"junk after a boundary", kType, "--XyZjunk\r\n--XyZ--"},
        {"nothing", kType, ""},
    };
    for (const auto& c : cases) {
        Seen seen;
        EXPECT_FALSE(Parse(c.type, c.body, 7, &seen)) << c.name;
    }
}

TEST(FormParser, ReadsTheBoundaryParameter) {
    EXPECT_EQ(FormParser::Boundary("multipart/form-data; boundary=abc"), "abc");
    EXPECT_EQ(FormParser::Boundary("Multipart/Form-Data;charset=x; Boundary=\"a b\""), "a b");
    EXPECT_EQ(FormParser::Boundary("multipart/form-data; boundary="), std::nullopt);
    EXPECT_EQ(FormParser::Boundary("multipart/mixed; boundary=abc"), std::nullopt);
}

}  // namespace
}  // namespace sandbox
