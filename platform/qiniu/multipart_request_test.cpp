// The texts the multipart upload sends: the key and the put policy in URL-safe Base64, the
// request paths, the completion's body.
#include "platform/qiniu/multipart_request.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/qiniu/put_policy.h"
#include "platform/qiniu/url_safe_base64.h"

namespace {

// Each row is checked in both directions. The bytes fb ff bf give six-bit values 62 and 63 in
// turn, the two for which this alphabet has '-' and '_' in place of '+' and '/'.
TEST(UrlSafeBase64Test, EncodesAndDecodesWithTheServicesAlphabet) {
    struct Case {
        std::string bytes;
        const char* text;
    };
    // Expected texts from `printf %s BYTES | base64 | tr '+/' '-_'`.
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"a/testUpload1.jpg", "YS90ZXN0VXBsb2FkMS5qcGc="},
        {"\xfb\xff\xbf", "-_-_"},
        {"照片/停车 场.jpg", "54Wn54mHL-WBnOi9piDlnLouanBn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(qiniu::UrlSafeBase64Encode(c.bytes), c.text);
        std::string back;
        ASSERT_TRUE(qiniu::UrlSafeBase64Decode(c.text, &back));
        EXPECT_EQ(back, c.bytes);
    }
    // Three characters carry 18 bits: two whole bytes and two spare bits, so the length alone
    // tells what the padding would have said.
    std::string out;
    EXPECT_TRUE(qiniu::UrlSafeBase64Decode("Zm8", &out)) << "padding may be left out";
    EXPECT_EQ(out, "fo");
    // In turn: a lone character, whose six bits make no byte; '+' and '/' from the standard
    // alphabet; a space inside the text; and a character after the padding.
    for (const char* bad : {"Z", "Zm9v+", "Zm/v", "Zm 8=", "Zg=x"}) {
        EXPECT_FALSE(qiniu::UrlSafeBase64Decode(bad, &out)) << bad;
    }
}

// A token has three fields parted by colons, with the policy in the third. The first two are fixed
// filler, as these tests look only at the policy.
std::string TokenWithPolicy(const std::string& policy) {
    return "access-key:c2lnbg==:" + qiniu::UrlSafeBase64Encode(policy);
}

// The key after the first colon may hold colons itself, as in "my-bucket:a/b:c.jpg", so splitting
// at the last one would give a wrong bucket. The refused rows cover a wrong number of fields, a
// policy that is not Base64 or not JSON, and a scope that is missing, not text, or without a
// bucket before its colon.
TEST(PutPolicyTest, BucketIsTheScopeUpToItsFirstColon) {
    struct Case {
        std::string token;
        const char* bucket;  // null: refused
    };
    const Case cases[] = {
        {TokenWithPolicy(R"({"scope":"my-bucket","deadline":1})"), "my-bucket"},
        {TokenWithPolicy(R"({"scope":"my-bucket:a/b:c.jpg","deadline":1})"), "my-bucket"},
        // The policy of the design's published test vector.
        {"AK:wQ4ofysef1R7IKnrziqtomqyDvI=:eyJzY29wZSI6Im15LWJ1Y2tldDpzdW5mbG93ZXIuanBnIiwiZGVhZGxp"
         "bmUiOjE0NTE0OTEyMDAsInJldHVybkJvZHkiOiJ7XCJuYW1lXCI6JChmbmFtZSksXCJzaXplXCI6JChmc2l6ZSks"
         "XCJ3XCI6JChpbWFnZUluZm8ud2lkdGgpLFwiaFwiOiQoaW1hZ2VJbmZvLmhlaWdodCksXCJoYXNoXCI6JChldGFn"
         "KX0ifQ==",
         "my-bucket"},
        {"garbage", nullptr},
        {"", nullptr},
        {"a:b", nullptr},
        {"a:b:c:d", nullptr},
        {"a:b:not base64!", nullptr},
        {TokenWithPolicy("not json"), nullptr},
        {TokenWithPolicy(R"({"deadline":1})"), nullptr},
        {TokenWithPolicy(R"({"scope":7})"), nullptr},
        {TokenWithPolicy(R"({"scope":":key"})"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        std::string bucket, err;
        bool ok = qiniu::BucketOfToken(c.token, &bucket, &err);
        EXPECT_EQ(ok, c.bucket != nullptr) << err;
        if (c.bucket != nullptr) {
            EXPECT_EQ(bucket, c.bucket);
        } else {
            EXPECT_FALSE(err.empty());
            // A token is a credential, so the message must not repeat it. The empty token is left
            // out because find("") matches at position 0 in any string.
            if (!c.token.empty()) {
                EXPECT_EQ(err.find(c.token), std::string::npos);
            }
        }
    }
}

TEST(MultipartRequestTest, PathsCarryTheEncodedKeyAndTheUploadId) {
    // The trailing '/' must go, or the path would start with two; the port must stay.
    const std::string host = "https://up.example:8443/";
    EXPECT_EQ(qiniu::UploadsUrl(host, "bkt", std::nullopt),
              "https://up.example:8443/buckets/bkt/objects/~/uploads");
    EXPECT_EQ(qiniu::UploadsUrl("https://up", "bkt", std::string("a/testUpload1.jpg")),
              "https://up/buckets/bkt/objects/YS90ZXN0VXBsb2FkMS5qcGc=/uploads");
    // An empty key leaves an empty segment, hence the two slashes in a row. It must stay distinct
    // from "~", which stands for no key.
    EXPECT_EQ(qiniu::UploadsUrl("https://up", "bkt", std::string("")),
              "https://up/buckets/bkt/objects//uploads");
    // A slash left unescaped in the bucket would add a segment and shift the rest of the path.
    EXPECT_EQ(qiniu::UploadsUrl("https://up", "b/k t", std::nullopt),
              "https://up/buckets/b%2Fk%20t/objects/~/uploads");
    const std::string uploads = "https://up/buckets/bkt/objects/~/uploads";
    // These characters are all unreserved, so the id appears in the path unchanged.
    EXPECT_EQ(qiniu::UploadUrl(uploads, "id-1.x_~"), uploads + "/id-1.x_~");
    EXPECT_EQ(qiniu::PartUrl(uploads, "id", 10000), uploads + "/id/10000");

    // Dots are refused only when they are the whole id, as one or two of them; three dots or a
    // leading dot are ordinary names.
    for (const char* good : {"a", "5f8e3c.9_-~", "...", ".a"}) {
        EXPECT_TRUE(qiniu::IsPlainUploadId(good)) << good;
    }
    // "." and ".." are steps in a path to libcurl, which would send the parts elsewhere.
    for (const char* bad : {"", "a/b", "a b", "..%2f", "ü", ".", ".."}) {
        EXPECT_FALSE(qiniu::IsPlainUploadId(bad)) << bad;
    }
    // One character over the limit of 256.
    EXPECT_FALSE(qiniu::IsPlainUploadId(std::string(257, 'a')));
}

// The lengths 128 and 129 stand on either side of the limit. Among the refused are a space, a line
// feed, a terminal escape sequence and a control character in UTF-8, whose two bytes both lie
// outside ASCII.
TEST(MultipartRequestTest, EtagsAreShortPrintableText) {
    for (const std::string& good :
         {std::string("e"), std::string("Fto5o-5ea0sNMlW_75VgGJCv2AcJ"), std::string(128, 'x')}) {
        EXPECT_TRUE(qiniu::IsPlainEtag(good)) << good;
    }
    for (const std::string& bad :
         {std::string(), std::string(129, 'x'), std::string(1 << 20, 'x'), std::string("a b"),
          std::string("a\nb"), std::string("\x1b[2J"), std::string("\xc2\x9b")}) {
        // Shortened because one of the refused etags is a mebibyte long.
        EXPECT_FALSE(qiniu::IsPlainEtag(bad)) << bad.substr(0, 20);
    }
}

TEST(MultipartRequestTest, CompletionListsThePartsInOrderWithTheFileName) {
    std::string body = qiniu::CompleteBody({{1, "e1"}, {2, "e2"}, {3, "e3"}}, "停车 1.jpg");
    // Parsed before comparing, so that the order of members and the spacing do not matter, while
    // the order of the parts still does.
    nlohmann::json json = nlohmann::json::parse(body);
    EXPECT_EQ(json, nlohmann::json::parse(R"({"parts":[{"etag":"e1","partNumber":1},
        {"etag":"e2","partNumber":2},{"etag":"e3","partNumber":3}],"fname":"停车 1.jpg"})"));
    // A name that is not UTF-8 still makes a body.
    EXPECT_NO_THROW(nlohmann::json::parse(qiniu::CompleteBody({{1, "e"}}, "\xff.jpg")));
}

}  // namespace
