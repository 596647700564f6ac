#include "sandbox/etag.h"

#include <gtest/gtest.h>

#include "sandbox/background_etag.h"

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

// The hash made on a helper thread, and the one made of parts' block digests, are the hash of the
// content, around the helper's 1 MiB chunks and the 4 MiB blocks.
TEST(Etag, BackgroundAndFromBlocksAgreeWithTheWhole) {
    for (std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{(1 << 20) - 1}, std::size_t{1 << 20},
          std::size_t{(4 << 20) + 1}, std::size_t{(9 << 20) + 5}}) {
        std::string content(size, '\0');
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 131 + i / 7);
        const std::string whole = EtagOf(content);
        BackgroundEtag background;
        for (std::size_t at = 0; at < size; at += 300000) {
            background.Update(content.data() + at, std::min<std::size_t>(300000, size - at));
        }
        EXPECT_EQ(background.Final(), whole) << size;

        // Split after whole blocks, as multipart parts of 4 MiB are.
        std::string blocks;
        for (std::size_t at = 0; at < size || at == 0; at += Etag::kBlockSize) {
            Etag part;
            part.Update(content.data() + at, std::min(Etag::kBlockSize, size - at));
            std::string part_blocks;
            part.Final(&part_blocks);
            blocks += part_blocks;
            if (size == 0) break;
        }
        EXPECT_EQ(EtagOfBlocks(blocks), whole) << size;
    }
}

}  // namespace
}  // namespace sandbox
