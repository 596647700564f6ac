#include "sandbox/base64.h"

#include <gtest/gtest.h>

namespace sandbox {
namespace {

// RFC 4648 section 10, with the URL-safe alphabet, and bytes that use its two extra characters.
struct Vector {
    std::string bytes;
    std::string text;
};
const Vector kVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"\xfb\xff", "-_8="},
    {std::string("\0\0\0", 3), "AAAA"},
};

TEST(Base64, EncodesAndDecodesVectors) {
    for (const Vector& v : kVectors) {
        EXPECT_EQ(UrlSafeBase64Encode(v.bytes), v.text);
        std::string back;
        ASSERT_TRUE(UrlSafeBase64Decode(v.text, &back)) << v.text;
        EXPECT_EQ(back, v.bytes) << v.text;
    }
}

TEST(Base64, DecodesWithoutPadding) {
    std::string back;
    ASSERT_TRUE(UrlSafeBase64Decode("Zm8", &back));
    EXPECT_EQ(back, "fo");
}

TEST(Base64, RejectsWhatNoEncoderMakes) {
    for (const char* text :
         {"Z", "Zg=", "Zm9v+", "Zm9v/", "Zh==", "Zm9=", "Z===", "Zm 9v", "=Zm9"}) {
        std::string out = "unchanged";
        EXPECT_FALSE(UrlSafeBase64Decode(text, &out)) << text;
        EXPECT_EQ(out, "unchanged");
    }
}

}  // namespace
}  // namespace sandbox
