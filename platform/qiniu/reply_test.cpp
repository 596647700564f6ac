/*
 * Checks how an answer from the storage service is turned into a Result, and what is read from an
 * upload token beforehand. The first test runs a table of status, body, key and policy through
 * JudgeReply and compares the code and a piece of the message. Two further tests look at what a
 * success hands back and what a mismatch message names. The last feeds tokens to ReadPolicyFacts,
 * whose two flags decide how strictly JudgeReply reads a 200. No network is needed, since each
 * answer is a literal.
 */
#include "platform/qiniu/reply.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/qiniu/put_policy.h"
#include "platform/qiniu/qiniu.h"

namespace {

// Plays the etag of the bytes sent. The bodies below spell the same text out, so a change here
// must be made there too.
constexpr const char* kSent = "Fqr0xh3cxeii2r7eDztILNmuqUNN";

constexpr qiniu::PolicyFacts kDefaultReply{};
// Lifts only the demand that hash and key be present; one that is present is still compared.
constexpr qiniu::PolicyFacts kReturnBody{.custom_reply = true};
// Lifts only the comparison of keys: the reply must still carry a hash equal to the etag, and some
// key.
constexpr qiniu::PolicyFacts kForcedKey{.forced_key = true};

struct Case {
    const char* name;
    long status;
    const char* body;
    // nullopt and "" are different cases: with nullopt the stored key is not compared, while "" is
    // a key like any other, so a stored "x" is a mismatch.
    std::optional<const char*> key;  // the key sent
    qiniu::PolicyFacts policy;
    int code;
    // A substring, chosen to tell apart failures that share a code: "hash" and "key" separate the
    // two Qiniu_Err_BadReply messages, while "verified" occurs in both.
    const char* message;  // expected to appear in the message
};

TEST(JudgeReply, ClassifiesEveryKindOfAnswer) {
    // The rows follow the order of JudgeReply's checks. For "returnBody with another key", the
    // status is 200, custom_reply skips the presence check, no hash is there to compare, and
    // "other" against "k" then gives Qiniu_Err_KeyMismatch.
    const Case cases[] = {
        {"verified success", 200, R"({"hash":"Fqr0xh3cxeii2r7eDztILNmuqUNN","key":"k"})", "k",
         kDefaultReply, 200, "OK"},
        {"other hash", 200, R"({"hash":"FtotallyDifferentHashValue00","key":"k"})", "k",
         kDefaultReply, Qiniu_Err_HashMismatch, "differs"},
        {"hash not a string", 200, R"({"hash":12,"key":"k"})", "k", kDefaultReply,
         Qiniu_Err_BadReply, "verified"},
        {"empty hash", 200, R"({"hash":"","key":"k"})", "k", kDefaultReply, Qiniu_Err_BadReply,
         "verified"},
        {"not JSON", 200, "<html>ok</html>", "k", kDefaultReply, Qiniu_Err_BadReply, "verified"},
        {"empty body", 200, "", "k", kDefaultReply, Qiniu_Err_BadReply, "verified"},
        {"empty object", 200, "{}", "k", kDefaultReply, Qiniu_Err_BadReply, "hash"},
        {"key without a hash", 200, R"({"key":"k","w":640})", "k", kDefaultReply,
         Qiniu_Err_BadReply, "hash"},
        {"hash without a key", 200, R"({"hash":"Fqr0xh3cxeii2r7eDztILNmuqUNN"})", "k",
         kDefaultReply, Qiniu_Err_BadReply, "key"},
        {"key not a string", 200, R"({"hash":"Fqr0xh3cxeii2r7eDztILNmuqUNN","key":7})", "k",
         kDefaultReply, Qiniu_Err_BadReply, "key"},
        {"another key", 200, R"({"hash":"Fqr0xh3cxeii2r7eDztILNmuqUNN","key":"other"})", "k",
         kDefaultReply, Qiniu_Err_KeyMismatch, "\"other\""},
        {"empty key sent, another stored", 200,
         R"({"hash":"Fqr0xh3cxeii2r7eDztILNmuqUNN","key":"x"})", "", kDefaultReply,
         Qiniu_Err_KeyMismatch, "\"x\""},
        {"no key sent: the service names the object", 200,
         R"({"hash":"Fqr0xh3cxeii2r7eDztILNmuqUNN","key":"Fqr0xh3cxeii2r7eDztILNmuqUNN"})",
         std::nullopt, kDefaultReply, 200, "OK"},
        {"the policy's saveKey named it", 200,
         R"({"hash":"Fqr0xh3cxeii2r7eDztILNmuqUNN","key":"saved/1.jpg"})", "k", kForcedKey, 200,
         "OK"},
        {"returnBody without hash or key", 200, R"({"w":640,"h":480})", "k", kReturnBody, 200,
         "OK"},
        {"returnBody that is not JSON", 200, "stored", "k", kReturnBody, 200, "OK"},
        {"returnBody, empty", 200, "", "k", kReturnBody, 200, "OK"},
        {"returnBody with the right hash", 200, R"({"hash":"Fqr0xh3cxeii2r7eDztILNmuqUNN"})", "k",
         kReturnBody, 200, "OK"},
        {"returnBody with another hash", 200, R"({"hash":"FtotallyDifferentHashValue00"})", "k",
         kReturnBody, Qiniu_Err_HashMismatch, "differs"},
        {"returnBody with another key", 200, R"({"key":"other","w":1})", "k", kReturnBody,
         Qiniu_Err_KeyMismatch, "\"other\""},
        {"bad token", 401, R"({"error":"bad token"})", "k", kDefaultReply, 401, "bad token"},
        {"exists", 614, R"({"error":"file exists","code":614,"reqid":"x"})", "k", kReturnBody, 614,
         "file exists"},
        {"error not a string", 400, R"({"error":{"text":"x"}})", "k", kDefaultReply, 400,
         "HTTP 400"},
        {"gateway page", 502, "<html>Bad Gateway</html>", "k", kDefaultReply, 502, "HTTP 502"},
        {"error array", 599, R"(["error"])", "k", kDefaultReply, 599, "HTTP 599"},
        {"error in a 200-like status", 204, "", "k", kDefaultReply, 204, "HTTP 204"},
    };
    for (const Case& c : cases) {
        qiniu::SentUpload sent{kSent, std::nullopt, c.policy};
        // Assigned only when the row has a key, because dereferencing an empty optional is
        // undefined.
        if (c.key) sent.key = *c.key;
        qiniu::Result out = qiniu::JudgeReply(c.status, c.body, sent);
        EXPECT_EQ(out.code, c.code) << c.name << ": " << out.message;
        EXPECT_NE(out.message.find(c.message), std::string::npos) << c.name << ": " << out.message;
        // A failure must not hand out a hash, even where the reply held the right one, as in
        // "another key".
        if (out.code != 200) {
            EXPECT_TRUE(out.hash.empty()) << c.name;
        }
    }
}

// The key is outside ASCII, so this also shows that its UTF-8 bytes come through the JSON parser
// and the comparison unchanged.
TEST(JudgeReply, SuccessCarriesTheServicesHashAndKey) {
    qiniu::Result out =
        qiniu::JudgeReply(200, R"({"hash":"Fqr0xh3cxeii2r7eDztILNmuqUNN","key":"a/测试 1.jpg"})",
                          qiniu::SentUpload{kSent, "a/测试 1.jpg", kDefaultReply});
    EXPECT_EQ(out.code, 200);
    EXPECT_EQ(out.hash, kSent);
    EXPECT_EQ(out.key, "a/测试 1.jpg");
}

TEST(JudgeReply, MismatchesNameBothSides) {
    qiniu::Result out =
        qiniu::JudgeReply(200, R"({"hash":"FtotallyDifferentHashValue00","key":"k"})",
                          qiniu::SentUpload{kSent, "k", kDefaultReply});
    EXPECT_NE(out.message.find("FtotallyDifferentHashValue00"), std::string::npos);
    EXPECT_NE(out.message.find(kSent), std::string::npos);

    // The hash is right this time, because JudgeReply compares hashes first and would otherwise
    // never reach the keys.
    out = qiniu::JudgeReply(200, R"({"hash":"Fqr0xh3cxeii2r7eDztILNmuqUNN","key":"照片/b.jpg"})",
                            qiniu::SentUpload{kSent, "照片/a.jpg", kDefaultReply});
    EXPECT_EQ(out.code, Qiniu_Err_KeyMismatch);
    EXPECT_NE(out.message.find("\"照片/b.jpg\""), std::string::npos) << out.message;
    EXPECT_NE(out.message.find("\"照片/a.jpg\""), std::string::npos) << out.message;
    EXPECT_TRUE(out.hash.empty());
}

// The policy is the token's third part, URL-safe Base64 of JSON; a token the client cannot read
// has no facts, so its answers are held to the default form.
TEST(ReadPolicyFacts, ReadsReturnBodyAndForceSaveKeyFromTheToken) {
    // Both flags are expected false unless the policy clearly sets them: an empty or non-string
    // returnBody counts as none, and so does a token that cannot be read.
    const struct {
        const char* name;
        const char* token;
        bool custom_reply;
        bool forced_key;
    } cases[] = {
        // {"scope":"b","deadline":1}
        {"plain policy", "ak:sig:eyJzY29wZSI6ImIiLCJkZWFkbGluZSI6MX0=", false, false},
        // {"scope":"b","returnBody":"{\"w\":$(imageInfo.width)}"} without its padding
        {"returnBody",
         "ak:sig:eyJzY29wZSI6ImIiLCJyZXR1cm5Cb2R5Ijoie1wid1wiOiQoaW1hZ2VJbmZvLndpZHRoKX0ifQ", true,
         false},
        // {"returnBody":""}
        {"empty returnBody", "ak:sig:eyJyZXR1cm5Cb2R5IjoiIn0=", false, false},
        // {"returnBody":1}
        {"returnBody not a string", "ak:sig:eyJyZXR1cm5Cb2R5IjoxfQ==", false, false},
        // {"saveKey":"s/$(etag)","forceSaveKey":true,"x":"?>?"}: '-' and '_' of the URL-safe set
        {"forceSaveKey",
         "ak:sig:eyJzYXZlS2V5Ijoicy8kKGV0YWcpIiwiZm9yY2VTYXZlS2V5Ijp0cnVlLCJ4IjoiPz4_In0=", false,
         true},
        {"two parts only", "ak:eyJyZXR1cm5Cb2R5IjoieCJ9", false, false},
        {"not Base64", "ak:sig:{\"returnBody\":\"x\"}", false, false},
        // "[1]"
        {"not an object", "ak:sig:WzFd", false, false},
        {"empty", "", false, false},
    };
    for (const auto& c : cases) {
        qiniu::PolicyFacts facts = qiniu::ReadPolicyFacts(c.token);
        // The row's name is printed on failure, and EXPECT lets the remaining rows run.
        EXPECT_EQ(facts.custom_reply, c.custom_reply) << c.name;
        EXPECT_EQ(facts.forced_key, c.forced_key) << c.name;
    }
}

}  // namespace
