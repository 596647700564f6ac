#include "platform/qiniu/reply.h"

#include <gtest/gtest.h>

#include "platform/qiniu/qiniu.h"

namespace {

constexpr const char* kSent = "Fqr0xh3cxeii2r7eDztILNmuqUNN";

struct Case {
    const char* name;
    long status;
    const char* body;
    int code;
    const char* message;  // expected to appear in the message
};

TEST(JudgeReply, ClassifiesEveryKindOfAnswer) {
    const Case cases[] = {
        {"verified success", 200, R"({"hash":"Fqr0xh3cxeii2r7eDztILNmuqUNN","key":"k"})", 200,
         "OK"},
        {"other hash", 200, R"({"hash":"FtotallyDifferentHashValue00","key":"k"})",
         Qiniu_Err_HashMismatch, "differs"},
        {"hash not a string", 200, R"({"hash":12,"key":"k"})", Qiniu_Err_BadReply, "verified"},
        {"custom reply body without a hash", 200, R"({"key":"k","w":640})", 200, "OK"},
        {"empty hash", 200, R"({"hash":"","key":"k"})", Qiniu_Err_BadReply, "verified"},
        {"not JSON", 200, "<html>ok</html>", Qiniu_Err_BadReply, "verified"},
        {"empty body", 200, "", Qiniu_Err_BadReply, "verified"},
        {"bad token", 401, R"({"error":"bad token"})", 401, "bad token"},
        {"exists", 614, R"({"error":"file exists","code":614,"reqid":"x"})", 614, "file exists"},
        {"error not a string", 400, R"({"error":{"text":"x"}})", 400, "HTTP 400"},
        {"gateway page", 502, "<html>Bad Gateway</html>", 502, "HTTP 502"},
        {"error array", 599, R"(["error"])", 599, "HTTP 599"},
        {"error in a 200-like status", 204, "", 204, "HTTP 204"},
    };
    for (const Case& c : cases) {
        qiniu::PutOutcome out = qiniu::JudgeReply(c.status, c.body, kSent);
        EXPECT_EQ(out.code, c.code) << c.name;
        EXPECT_NE(out.message.find(c.message), std::string::npos) << c.name << ": " << out.message;
    }
}

TEST(JudgeReply, SuccessCarriesTheServicesHashAndKey) {
    qiniu::PutOutcome out = qiniu::JudgeReply(
        200, R"({"hash":"Fqr0xh3cxeii2r7eDztILNmuqUNN","key":"a/测试 1.jpg"})", kSent);
    EXPECT_EQ(out.hash, kSent);
    EXPECT_EQ(out.key, "a/测试 1.jpg");
}

TEST(JudgeReply, MismatchNamesBothHashes) {
    qiniu::PutOutcome out =
        qiniu::JudgeReply(200, R"({"hash":"FtotallyDifferentHashValue00"})", kSent);
    EXPECT_NE(out.message.find("FtotallyDifferentHashValue00"), std::string::npos);
    EXPECT_NE(out.message.find(kSent), std::string::npos);
    EXPECT_TRUE(out.hash.empty());
}

}  // namespace
