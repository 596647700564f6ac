#include "platform/qiniu/etag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "tests/test_base.h"

namespace {

using zolvane_test::ClientEtagOf;
using zolvane_test::kMiB;

struct Vector {
    const char* name;
    std::string bytes;
    const char* etag;
};

// The storage service's published vectors: one block, the block boundary, and just past it
// (where the digest of digests and the other prefix take over).
TEST(Etag, MatchesPublishedVectors) {
    const Vector vectors[] = {
        {"empty", "", "Fto5o-5ea0sNMlW_75VgGJCv2AcJ"},
        {"hello", "hello", "Fqr0xh3cxeii2r7eDztILNmuqUNN"},
        {"4 MiB of zeros", std::string(4 * kMiB, '\0'), "FivMvS848VwT631aif2dhfWV4jvD"},
        {"4 MiB + 1 of zeros", std::string(4 * kMiB + 1, '\0'), "lhCFgki5yzon0rjN9uJusf6qtsF6"},
    };
    for (const Vector& v : vectors) {
        EXPECT_EQ(ClientEtagOf(v.bytes), v.etag) << v.name;
    }
}

// The upload hashes whatever pieces libcurl asks for; pieces that straddle block boundaries must
// give the same etag as the whole.
TEST(Etag, PiecesOfAnySizeGiveTheWholesEtag) {
    std::string bytes(9 * kMiB + 12345, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 2654435761u >> 13);
    const std::string whole = ClientEtagOf(bytes);

    for (std::size_t piece : {std::size_t{1} << 10, std::size_t{65537}, 3 * kMiB + 7, 4 * kMiB}) {
        qiniu::Etag etag;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            etag.Update(bytes.data() + at, std::min(piece, bytes.size() - at));
        }
        std::string out;
        ASSERT_TRUE(etag.Final(&out));
        EXPECT_EQ(out, whole) << "pieces of " << piece;
    }
}

TEST(Etag, ResetForgetsEarlierBytesAndFinalEndsTheStream) {
    qiniu::Etag etag;
    etag.Update("junk", 4);
    etag.Reset();
    etag.Update("hello", 5);
    std::string out;
    ASSERT_TRUE(etag.Final(&out));
    EXPECT_EQ(out, "Fqr0xh3cxeii2r7eDztILNmuqUNN");

    // A second Final would otherwise hash a stream that was already finished.
    EXPECT_FALSE(etag.Final(&out));
    etag.Reset();
    ASSERT_TRUE(etag.Final(&out));
    EXPECT_EQ(out, "Fto5o-5ea0sNMlW_75VgGJCv2AcJ");
}

}  // namespace
