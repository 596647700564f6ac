#include "sandbox/etag.h"

#include <gtest/gtest.h>

namespace sandbox {
namespace {

// Published vectors of the storage service's hash.
struct Vector {
    const char* name;
    std::string content;
    const char* etag;
};

std::vector<Vector> Vectors() {
    return {
        {"empty", "", "Fto5o-5ea0sNMlW_75VgGJCv2AcJ"},
        {"hello", "hello", "Fqr0xh3cxeii2r7eDztILNmuqUNN"},
        {"4 MiB of zeros", std::string(4 << 20, '\0'), "FivMvS848VwT631aif2dhfWV4jvD"},
        {"4 MiB + 1 of zeros", std::string((4 << 20) + 1, '\0'), "lhCFgki5yzon0rjN9uJusf6qtsF6"},
    };
}

TEST(Etag, MatchesVectors) {
    for (const Vector& v : Vectors()) EXPECT_EQ(EtagOf(v.content), v.etag) << v.name;
}

// Pieces that straddle the block edge must give the same hash as the whole.
TEST(Etag, PiecesGiveTheSameHashAsTheWhole) {
    for (const Vector& v : Vectors()) {
        for (std::size_t piece : {1u, 4095u, 1000003u, (4u << 20) - 1, 4u << 20}) {
            if (piece == 1 && v.content.size() > 100) continue;  // slow and adds nothing
            Etag etag;
            for (std::size_t at = 0; at < v.content.size(); at += piece) {
                etag.Update(v.content.data() + at, std::min(piece, v.content.size() - at));
            }
            EXPECT_EQ(etag.Final(), v.etag) << v.name << " in pieces of " << piece;
        }
    }
}

TEST(Etag, TwoBlocksDifferFromOneBlockOfTheSameBytes) {
    // 8 MiB is two full blocks: the many-block form, not 0x16 + SHA-1 of the whole.
    std::string eight(8 << 20, 'a');
    std::string etag = EtagOf(eight);
    ASSERT_FALSE(etag.empty());
    EXPECT_EQ(etag[0], 'l');  // 0x96 in the first byte encodes as 'l'
}

}  // namespace
}  // namespace sandbox
