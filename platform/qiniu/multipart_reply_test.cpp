// The judgement of the multipart upload's answers, as tables.
#include "platform/qiniu/multipart_reply.h"

#include <gtest/gtest.h>

#include "platform/qiniu/qiniu.h"

namespace {

using qiniu::FailureAction;

// Just the first row is accepted. The others each break one rule: an expiry given as text or left
// out, an id that is missing, empty or a path step, an expiry outside the range, or a body that is
// not JSON.
TEST(MultipartReplyTest, InitiateNeedsAPlainUploadIdAndItsExpiry) {
    struct Case {
        const char* body;
        bool ok;
    };
    const Case cases[] = {
        {R"({"uploadId":"abc-1","expireAt":1700000000})", true},
        {R"({"uploadId":"abc","expireAt":"1700000000"})", false},
        {R"({"uploadId":"abc"})", false},
        {R"({"expireAt":1})", false},
        {R"({"uploadId":"../x","expireAt":1})", false},
        {R"({"uploadId":"","expireAt":1})", false},
        {R"({"uploadId":"..","expireAt":1700000000})", false},
        {R"({"uploadId":".","expireAt":1700000000})", false},
        // Expiries that clock arithmetic cannot take: before the epoch, or past the year 9999.
        {R"({"uploadId":"abc","expireAt":-9223372036854775808})", false},
        {R"({"uploadId":"abc","expireAt":0})", false},
        {R"({"uploadId":"abc","expireAt":9223372036854775807})", false},
        {R"({"uploadId":"abc","expireAt":253402300800})", false},
        {"", false},
        {"<html>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Fresh for each row, so that a value left by an accepted row cannot hide a failure in the
        // next.
        qiniu::InitiateReply reply;
        std::string err;
        EXPECT_EQ(qiniu::ParseInitiateReply(c.body, &reply, &err), c.ok) << err;
        if (c.ok) {
            // The fixed values are those of the single accepted row; another accepted row would
            // need its own expected values here.
            EXPECT_EQ(reply.upload_id, "abc-1");
            EXPECT_EQ(reply.expire_at, 1700000000);
        } else {
            EXPECT_FALSE(err.empty());
        }
    }
}

// The md5 is optional and the etag is not. A later change that demands both would fail on the
// second reply here.
TEST(MultipartReplyTest, PartNeedsItsEtag) {
    qiniu::PartReply reply;
    std::string err;
    ASSERT_TRUE(qiniu::ParsePartReply(R"({"etag":"e1","md5":"ab"})", &reply, &err));
    EXPECT_EQ(reply.etag, "e1");
    EXPECT_EQ(reply.md5, "ab");
    ASSERT_TRUE(qiniu::ParsePartReply(R"({"etag":"e2"})", &reply, &err));
    // The same reply object held "ab" before this call, so an empty md5 shows that the whole reply
    // is replaced, not merged with the earlier one.
    EXPECT_EQ(reply.md5, "");
    // A million characters, far over the 128 that IsPlainEtag allows, yet otherwise printable: the
    // length alone must refuse it.
    const std::string huge = R"({"etag":")" + std::string(1000 * 1000, 'e') + R"("})";
    // The list holds C strings, hence huge.c_str(). In the last entry the raw literal keeps \r as
    // a JSON escape; the parser turns it into a carriage return, which is below the space and so
    // refused.
    for (const std::string bad : {R"({"md5":"ab"})", R"({"etag":""})", R"({"etag":1})", "", "[]",
                                  huge.c_str(), R"({"etag":"e\r1"})"}) {
        // Cut to 30 characters so that a failure on the huge body stays readable.
        EXPECT_FALSE(qiniu::ParsePartReply(bad, &reply, &err)) << bad.substr(0, 30);
    }
}

// 599 is the last status of the retried range, while 614 and 631 lie above it and must give up.
// 579 is no standard HTTP status but falls within 500..599 and is retried.
TEST(MultipartReplyTest, PassingTroublesAreRetriedAForgottenUploadStartsOver) {
    struct Case {
        long status;
        FailureAction action;
    };
    const Case cases[] = {
        {500, FailureAction::kRetry},  {502, FailureAction::kRetry},
        {503, FailureAction::kRetry},  {599, FailureAction::kRetry},
        {406, FailureAction::kRetry},  {612, FailureAction::kStartOver},
        {400, FailureAction::kGiveUp}, {401, FailureAction::kGiveUp},
        {403, FailureAction::kGiveUp}, {404, FailureAction::kGiveUp},
        {413, FailureAction::kGiveUp}, {614, FailureAction::kGiveUp},
        {631, FailureAction::kGiveUp}, {579, FailureAction::kRetry},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qiniu::ActionForStatus(c.status), c.action) << c.status;
    }
}

// The key sent is "k" in each row, and the policy facts are left at their defaults.
TEST(MultipartReplyTest, CompletionIsCheckedAgainstTheEtagWhenItsRuleIsKnown) {
    const std::string body = R"({"hash":"Fabc","key":"k"})";
    struct Case {
        const char* name;
        long status;
        std::string body;
        std::optional<std::string> expected;
        // Either the HTTP status itself, as with 200 and 614, or one of the client's own codes
        // when a 200 does not hold up.
        int code;
    };
    const Case cases[] = {
        {"same hash", 200, body, std::string("Fabc"), 200},
        {"other hash", 200, body, std::string("Fxyz"), Qiniu_Err_HashMismatch},
        {"rule unknown: taken as it is", 200, body, std::nullopt, 200},
        // Nothing verified: no hash to compare, and the policy asked for no answer of its own.
        {"no hash, rule unknown", 200, R"({"x":1})", std::nullopt, Qiniu_Err_BadReply},
        {"not JSON", 200, "oops", std::nullopt, Qiniu_Err_BadReply},
        {"stored under another key", 200, R"({"hash":"Fabc","key":"z"})", std::string("Fabc"),
         Qiniu_Err_KeyMismatch},
        {"refused", 614, R"({"error":"file exists"})", std::string("Fabc"), 614},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qiniu::Result outcome =
            qiniu::JudgeCompleteReply(c.status, c.body, c.expected, std::string("k"), {});
        EXPECT_EQ(outcome.code, c.code) << outcome.message;
        if (c.code == 200 && c.body == body) {
            EXPECT_EQ(outcome.hash, "Fabc");
            EXPECT_EQ(outcome.key, "k");
        }
    }
}

}  // namespace
