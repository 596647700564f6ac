#include "sandbox/param_cipher.h"

#include <gtest/gtest.h>

namespace sandbox {
namespace {

// Answers of `openssl enc -aes-128-ecb -K <hex of the completed key>`, computed apart from this
// code, so that a wrong key rule or padding here cannot agree with itself.
TEST(ParamCipher, MatchesKnownAnswers) {
    struct Case {
        const char* name;
        std::string key;
        std::string plain;
        std::string hex;
    };
    const Case cases[] = {
        {"a JSON parameter", "fedcba9876543210", R"({"parkingLotId":12345})",
         "26BF7636E84C1BD3B7A672DBB92E827E40C66F7F5F779D9473F215F88D2D088A"},
        {"short key completed with '0'", "abc", "x", "CA255A24353C9E314B3AA6AFF7F9DE22"},
        {"long key cut to 16", "abc0000000000000tail", "x", "CA255A24353C9E314B3AA6AFF7F9DE22"},
        {"empty text: one block of padding", "0123456789abcdef", "",
         "377222E061A924C591CD9C27EA163ED4"},
        {"a whole block: a further block of padding", "0123456789abcdef", "0123456789abcdef",
         "72727E881EDCFD0100A718687909B565377222E061A924C591CD9C27EA163ED4"},
    };
    for (const Case& c : cases) {
        std::string hex, plain, err;
        ASSERT_TRUE(EncryptParams(c.key, c.plain, &hex, &err)) << c.name << ": " << err;
        EXPECT_EQ(hex, c.hex) << c.name;
        ASSERT_TRUE(DecryptParams(c.key, c.hex, &plain, &err)) << c.name << ": " << err;
        EXPECT_EQ(plain, c.plain) << c.name;
    }
}

TEST(ParamCipher, RefusesWhatDoesNotDecrypt) {
    const std::string good = "26BF7636E84C1BD3B7A672DBB92E827E40C66F7F5F779D9473F215F88D2D088A";
    struct Case {
        const char* name;
        std::string key;
        std::string hex;
    };
    const Case cases[] = {
        {"odd length", "fedcba9876543210", good.substr(1)},
        {"not hex", "fedcba9876543210", "XYZW" + good.substr(4)},
        {"part of a block", "fedcba9876543210", good.substr(0, 30)},
        {"nothing", "fedcba9876543210", ""},
        {"another key: bad padding", "0000000000000000", good},
    };
    for (const Case& c : cases) {
        std::string plain, err;
        EXPECT_FALSE(DecryptParams(c.key, c.hex, &plain, &err)) << c.name;
        EXPECT_FALSE(err.empty()) << c.name;
    }
    std::string plain, err;
    std::string lower = good;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    ASSERT_TRUE(DecryptParams("fedcba9876543210", lower, &plain, &err)) << err;
    EXPECT_EQ(plain, R"({"parkingLotId":12345})");
}

}  // namespace
}  // namespace sandbox
