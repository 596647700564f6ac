#include "sandbox/storage_token.h"

#include <gtest/gtest.h>

#include "sandbox/base64.h"

namespace sandbox {
namespace {

// The storage vendor's published example of an upload token.
const std::string kVectorPolicy =
    R"x({"scope":"my-bucket:sunflower.jpg","deadline":1451491200,"returnBody":"{\"name\":$(fname),\"size\":$(fsize),\"w\":$(imageInfo.width),\"h\":$(imageInfo.height),\"hash\":$(etag)}"})x";
const std::string kVectorSecret = "MY_SECRET_KEY";
const std::string kVectorSign = "wQ4ofysef1R7IKnrziqtomqyDvI=";

TEST(StorageToken, SignMatchesThePublishedVector) {
    EXPECT_EQ(SignPolicy(kVectorSecret, UrlSafeBase64Encode(kVectorPolicy)), kVectorSign);
    EXPECT_EQ(MakeUploadToken("MY_ACCESS_KEY", kVectorSecret, kVectorPolicy),
              "MY_ACCESS_KEY:" + kVectorSign + ":" + UrlSafeBase64Encode(kVectorPolicy));
}

TEST(StorageToken, ReadsThePublishedTokensPolicy) {
    PutPolicy policy;
    ASSERT_EQ(CheckUploadToken(MakeUploadToken("MY_ACCESS_KEY", kVectorSecret, kVectorPolicy),
                               "MY_ACCESS_KEY", kVectorSecret, &policy),
              TokenVerdict::kGood);
    EXPECT_EQ(policy.bucket, "my-bucket");
    EXPECT_EQ(policy.key, "sunflower.jpg");
    EXPECT_EQ(policy.deadline, 1451491200);
    EXPECT_FALSE(policy.insert_only);
}

const char kAk[] = "ak";
const char kSk[] = "sk-0123456789";

std::string Signed(const std::string& policy) { return MakeUploadToken(kAk, kSk, policy); }

TEST(StorageToken, JudgesTokens) {
    const std::string good = Signed(PolicyJson("bucket", 2000000000));
    const std::string encoded = UrlSafeBase64Encode(PolicyJson("bucket", 2000000000));
    const std::string other_policy = UrlSafeBase64Encode(PolicyJson("other", 2000000000));
    struct Case {
        const char* name;
        std::string token;
        TokenVerdict verdict;
    };
    const Case cases[] = {
        {"good", good, TokenVerdict::kGood},
        {"empty", "", TokenVerdict::kMalformed},
        {"two parts", "ak:" + encoded, TokenVerdict::kMalformed},
        {"four parts", good + ":x", TokenVerdict::kMalformed},
        {"sign not Base64", std::string("ak:***:") + encoded, TokenVerdict::kMalformed},
        {"policy not Base64", "ak:" + SignPolicy(kSk, encoded) + ":%%%%", TokenVerdict::kMalformed},
        {"other access key", MakeUploadToken("ak2", kSk, PolicyJson("bucket", 1)),
         TokenVerdict::kUnknownAccessKey},
        {"other secret key", MakeUploadToken(kAk, "sk-other", PolicyJson("bucket", 1)),
         TokenVerdict::kBadSign},
        {"policy swapped", "ak:" + SignPolicy(kSk, encoded) + ":" + other_policy,
         TokenVerdict::kBadSign},
        {"sign cut short", "ak:" + SignPolicy(kSk, encoded).substr(0, 8) + ":" + encoded,
         TokenVerdict::kBadSign},
        {"policy not JSON", Signed("scope=bucket"), TokenVerdict::kBadPolicy},
        {"policy an array", Signed(R"(["bucket",1])"), TokenVerdict::kBadPolicy},
        {"no deadline", Signed(R"({"scope":"bucket"})"), TokenVerdict::kBadPolicy},
        {"deadline a string", Signed(R"({"scope":"bucket","deadline":"1"})"),
         TokenVerdict::kBadPolicy},
        {"deadline a real", Signed(R"({"scope":"bucket","deadline":1.5})"),
         TokenVerdict::kBadPolicy},
        {"no scope", Signed(R"({"deadline":1})"), TokenVerdict::kBadPolicy},
        {"empty bucket", Signed(R"({"scope":":key","deadline":1})"), TokenVerdict::kBadPolicy},
    };
    for (const Case& c : cases) {
        PutPolicy policy;
        EXPECT_EQ(CheckUploadToken(c.token, kAk, kSk, &policy), c.verdict) << c.name;
    }
}

TEST(StorageToken, SplitsTheScopeAtTheFirstColon) {
    struct Case {
        std::string scope;
        std::string bucket;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {"bucket", "bucket", std::nullopt},
        {"bucket:a/b.jpg", "bucket", "a/b.jpg"},
        {"bucket:", "bucket", ""},
        {"bucket:a:b", "bucket", "a:b"},
    };
    for (const Case& c : cases) {
        PutPolicy policy;
        ASSERT_EQ(CheckUploadToken(Signed(PolicyJson(c.scope, 7)), kAk, kSk, &policy),
                  TokenVerdict::kGood)
            << c.scope;
        EXPECT_EQ(policy.bucket, c.bucket) << c.scope;
        EXPECT_EQ(policy.key, c.key) << c.scope;
        EXPECT_EQ(policy.deadline, 7);
    }
}

TEST(StorageToken, ReadsInsertOnly) {
    PutPolicy policy;
    ASSERT_EQ(CheckUploadToken(Signed(R"({"scope":"b:k","deadline":1,"insertOnly":1})"), kAk, kSk,
                               &policy),
              TokenVerdict::kGood);
    EXPECT_TRUE(policy.insert_only);
}

}  // namespace
}  // namespace sandbox
