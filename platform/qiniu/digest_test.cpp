// The digests against the published test vectors, whole and in pieces: every backend of the
// digest interface must pass these.
#include "platform/qiniu/digest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qiniu::DigestKind;

TEST(DigestTest, KnownAnswersWholeAndInPieces) {
    const std::string million_a(1000000, 'a');
    const struct {
        DigestKind kind;
        std::string input;
        const char* hex;
    } cases[] = {
        // RFC 1321, FIPS 180-2 examples.
        {DigestKind::kMd5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {DigestKind::kMd5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {DigestKind::kMd5, million_a, "7707d6ae4e027c70eea2a935c2296f21"},
        {DigestKind::kSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {DigestKind::kSha1, million_a, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {DigestKind::kSha256, "abc",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        std::string whole;
        ASSERT_TRUE(qiniu::DigestOf(c.kind, c.input, &whole));
        EXPECT_EQ(whole.size(), qiniu::DigestSize(c.kind));
        EXPECT_EQ(qiniu::LowerHex(whole), c.hex);

        // Uneven pieces, then the same object again: Finish starts it over.
        qiniu::Digest d(c.kind);
        for (int round = 0; round < 2; ++round) {
            for (std::size_t at = 0, piece = 1; at < c.input.size(); at += piece, piece = piece * 3 + 1) {
                const std::size_t n = std::min(piece, c.input.size() - at);
                ASSERT_TRUE(d.Update(c.input.data() + at, n));
            }
            std::string pieces;
            ASSERT_TRUE(d.Finish(&pieces));
            EXPECT_EQ(pieces, whole);
        }
    }
}

}  // namespace
