// Hostile and foreign answers of the record server, read without a network.
#include "token/record_reply.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/scoped_locale.h"

namespace {

// {"code":0,"data":{"token":"t"},"x":[[...]]} with the array nested `depth` deep, so that the
// whole object is depth + 1 deep.
std::string NestedReply(int depth) {
    return R"({"code":0,"data":{"token":"t"},"x":)" + std::string(depth, '[') +
           std::string(depth, ']') + "}";
}

ReplyObject Token(const std::string& utf8) { return {{"data", {{"token", utf8}}}}; }

// A reply whose only member is "x", an array nested `depth` deep.
ReplyObject Nested(int depth) {
    ReplyObject value = ReplyObject::array();
    for (int i = 1; i < depth; ++i) value = ReplyObject::array({value});
    return {{"code", 0}, {"data", {{"token", "t"}}}, {"x", value}};
}

const std::string kGbkToken = "{\"data\":{\"token\":\"\xC1\xEE\xC5\xC6\"}}";   // 令牌 in GBK
const std::string kBig5Token = "{\"data\":{\"token\":\"\xA5\x4F\xB5\x50\"}}";  // 令牌 in Big5
const std::string kTokenUtf8 = "\xE4\xBB\xA4\xE7\x89\x8C";                     // 令牌
// 한 is not in GBK: under zh_CN.GBK the ANSI text holds '?' in its place.
const std::string kHangulUtf8 = "\xED\x95\x9C";

TEST(RecordReplyTest, HostileAndForeignReplies) {
    const ReplyObject fallback = FallbackReply();
    const struct {
        const char* name;
        const char* locale;
        std::string charset;
        std::string body;
        ReplyObject expected;
    } cases[] = {
        // Nesting: up to the bound is read, past it is an unreadable reply.
        {"deep_60000", "C.UTF-8", "utf-8", NestedReply(60000), fallback},
        {"deep_bound_plus_one", "C.UTF-8", "utf-8", NestedReply(kMaxReplyDepth), fallback},
        {"deep_at_bound", "C.UTF-8", "utf-8", NestedReply(kMaxReplyDepth - 1),
         Nested(kMaxReplyDepth - 1)},
        {"deep_objects", "C.UTF-8", "", std::string(70000, '{'), fallback},
        {"brackets_in_strings_do_not_count",
         "C.UTF-8",
         "",
         R"({"data":{"token":"t"},"x":")" + std::string(100, '[') + R"(\"{{"})",
         {{"data", {{"token", "t"}}}, {"x", std::string(100, '[') + "\"{{"}}},
        // GBK and Big5 answers, under a locale of either kind.
        {"gbk_under_gbk", "zh_CN.GBK", "GBK", kGbkToken, Token(kTokenUtf8)},
        {"gbk_under_utf8", "C.UTF-8", "GBK", kGbkToken, Token(kTokenUtf8)},
        {"gb2312_under_utf8", "C.UTF-8", "gb2312", kGbkToken, Token(kTokenUtf8)},
        {"big5_under_utf8", "C.UTF-8", "Big5", kBig5Token, Token(kTokenUtf8)},
        {"big5_under_gbk", "zh_CN.GBK", "big5", kBig5Token, Token(kTokenUtf8)},
        {"utf8_under_gbk", "zh_CN.GBK", "UTF-8", "{\"data\":{\"token\":\"" + kTokenUtf8 + "\"}}",
         Token(kTokenUtf8)},
        // A character the ANSI code page lacks still reaches the reader.
        {"utf8_beyond_gbk", "zh_CN.GBK", "utf-8", "{\"data\":{\"token\":\"" + kHangulUtf8 + "\"}}",
         Token(kHangulUtf8)},
        // Undeclared: the ANSI code page.
        {"undeclared_gbk_under_gbk", "zh_CN.GBK", "", kGbkToken, Token(kTokenUtf8)},
        {"undeclared_gbk_under_utf8", "C.UTF-8", "", kGbkToken,
         Token("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD")},
        // Invalid in the declared set: read as undeclared.
        {"invalid_gbk_under_utf8", "C.UTF-8", "GBK", "{\"data\":{\"token\":\"a\xFF\"}}",
         Token("a\xEF\xBF\xBD")},
        {"invalid_utf8_under_gbk", "zh_CN.GBK", "utf-8", kGbkToken, Token(kTokenUtf8)},
        {"truncated_utf8_under_utf8", "C.UTF-8", "utf-8", "{\"data\":{\"token\":\"\xE4\xBB\"}}",
         Token("\xEF\xBF\xBD")},
        {"unknown_charset", "C.UTF-8", "x-unknown", "{\"data\":{\"token\":\"t\"}}", Token("t")},
        // Not an object, or no JSON at all.
        {"empty", "C.UTF-8", "utf-8", "", fallback},
        {"nul_first", "C.UTF-8", "utf-8", std::string("\0{}", 3), fallback},
        {"not_json", "C.UTF-8", "", "<html>", fallback},
        {"truncated_json", "C.UTF-8", "", "{\"data\":{\"token\":\"t\"", fallback},
        {"array", "C.UTF-8", "", "[1]", ReplyObject::object()},
        {"nul_ends_the_text", "zh_CN.GBK", "gbk", kGbkToken + std::string("\0junk", 5),
         Token(kTokenUtf8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLocale locale(c.locale);
        ASSERT_TRUE(locale.ok()) << c.locale << " not installed; run scripts/install-deps";
        std::string why = "stale";
        const ReplyObject reply = DecodeRecordReply(c.body, c.charset, &why);
        // Compared without printing: a deep value is what must not be walked recursively.
        EXPECT_TRUE(reply == c.expected);
        if (reply == c.expected && c.expected.contains("data")) {
            EXPECT_EQ(why, "");
        }
        if (c.expected == fallback) {
            EXPECT_NE(why, "");
        }
    }
}

}  // namespace
