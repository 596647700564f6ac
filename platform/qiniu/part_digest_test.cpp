// A part's digests read from the file, and the object's etag put together from its parts'.
#include "platform/qiniu/part_digest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "tests/test_support.h"

namespace {

using zolvane_test::ClientEtagOf;
using zolvane_test::kMiB;

// Repeatable filler: the same size and seed give the same bytes. The cast keeps the low eight
// bits, so with seed 5 the byte at index 1 is 136 >> 3, or 17.
std::string Bytes(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + seed) >> 3);
    return out;
}

// The file has two other letters on each side of "hello", so an offset or length wrong by one
// would change the digest.
TEST(PartDigestTest, DigestsOfARangeOfTheFile) {
    zolvane_test::TempDir temp;
    const std::string path = (temp.path() / "f.bin").string();
    // The unnamed stream is closed at the end of this statement, so the bytes are in the file
    // before it is opened for reading.
    std::ofstream(path, std::ios::binary) << "xxhelloyy";
    os::File fd;
    os::FileStamp stamp;
    std::string why;
    ASSERT_TRUE(os::OpenRegularFile(path.c_str(), &fd, &stamp, &why)) << why;
    qiniu::PartDigest digest;
    std::string err;
    using qiniu::PartCheck;
    // `printf hello | md5sum`, `printf hello | sha1sum`: a part carries only what its check needs.
    ASSERT_TRUE(qiniu::DigestFileRange(fd, path.c_str(), 2, 5, PartCheck::kMd5, nullptr, &digest,
                                       &err));
    EXPECT_EQ(digest.md5, "5d41402abc4b2a76b9719d911017c592");
    EXPECT_EQ(digest.sha1, "");
    ASSERT_TRUE(qiniu::DigestFileRange(fd, path.c_str(), 2, 5, PartCheck::kSha1, nullptr, &digest,
                                       &err));
    // The same digest object held an MD5 from the call before; it must be gone, not left beside
    // the new SHA-1.
    EXPECT_EQ(digest.md5, "");
    EXPECT_EQ(digest.sha1, "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d");
    // The same bytes from memory must give the same digest as from the file.
    ASSERT_TRUE(qiniu::DigestPart("hello", PartCheck::kSha1, &digest));
    EXPECT_EQ(digest.sha1, "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d");
    // A range of no bytes succeeds with the hash of empty input; an empty file needs this.
    ASSERT_TRUE(qiniu::DigestFileRange(fd, path.c_str(), 0, 0, PartCheck::kMd5, nullptr, &digest,
                                       &err));
    EXPECT_EQ(digest.md5, "d41d8cd98f00b204e9800998ecf8427e");

    // The file has 9 bytes, so only 4 remain from offset 5: the reading gets those and then meets
    // the end with 6 still wanted.
    EXPECT_FALSE(qiniu::DigestFileRange(fd, path.c_str(), 5, 10, PartCheck::kSha1, nullptr,
                                        &digest, &err));
    EXPECT_NE(err.find("shorter"), std::string::npos) << err;
    // Set before the call, so it stops ahead of the first read.
    std::atomic<int> cancel{1};
    EXPECT_FALSE(qiniu::DigestFileRange(fd, path.c_str(), 0, 5, PartCheck::kSha1, &cancel, &digest,
                                        &err));
    // err still held the "shorter" message from the call before, so this shows that a cancel
    // clears it.
    EXPECT_EQ(err, "");
}

// 10000 parts of 4 MiB hold 41,943,040,000 bytes. One byte more no longer fits into that many, so
// the plan takes larger parts, which are no longer single blocks of the etag, and the check
// changes to MD5.
TEST(PartDigestTest, PartsOfOneBlockAreCheckedByTheirSha1AndLargerByTheirMd5) {
    const struct {
        std::int64_t file_size;
        qiniu::PartCheck check;
    } cases[] = {
        {0, qiniu::PartCheck::kSha1},
        {10000 * std::int64_t{4 * kMiB}, qiniu::PartCheck::kSha1},
        {10000 * std::int64_t{4 * kMiB} + 1, qiniu::PartCheck::kMd5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file_size);
        qiniu::PartPlan plan;
        ASSERT_TRUE(qiniu::PlanParts(c.file_size, &plan));
        EXPECT_EQ(qiniu::CheckOfPlan(plan), c.check);
    }
}

TEST(PartDigestTest, EtagOfTheBlocksIsTheEtagOfTheWholeFile) {
    zolvane_test::TempDir temp;
    // The sizes give one block for the empty file, for 5 bytes and for exactly 4 MiB, two for one
    // byte more, and three for 9 MiB + 7. Both forms of the etag are covered, with and without a
    // short last block.
    for (std::size_t size :
         {std::size_t{0}, std::size_t{5}, 4 * kMiB, 4 * kMiB + 1, 9 * kMiB + 7}) {
        SCOPED_TRACE(size);
        const std::string content = Bytes(size, static_cast<unsigned>(size));
        const std::string path = (temp.path() / "e.bin").string();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        os::File fd;
        os::FileStamp stamp;
        std::string why;
        ASSERT_TRUE(os::OpenRegularFile(path.c_str(), &fd, &stamp, &why)) << why;
        std::vector<std::string> blocks;
        std::int64_t offset = 0;
        // Runs once even for size 0, since EtagOfBlocks wants the digest of no bytes for an empty
        // file and refuses an empty list.
        do {
            // offset does not pass size inside the loop, so the unsigned subtraction cannot wrap.
            // For 9 MiB + 7 the last length is 1 MiB + 7.
            std::int64_t length = std::min<std::int64_t>(4 * kMiB, size - offset);
            qiniu::PartDigest digest;
            std::string err;
            ASSERT_TRUE(qiniu::DigestFileRange(fd, path.c_str(), offset, length,
                                               qiniu::PartCheck::kSha1, nullptr, &digest, &err));
            blocks.push_back(digest.sha1);
            offset += length;
        } while (offset < static_cast<std::int64_t>(size));
        std::string etag;
        ASSERT_TRUE(qiniu::EtagOfBlocks(blocks, &etag));
        EXPECT_EQ(etag, ClientEtagOf(content));
    }
    std::string etag;
    // No block at all, then a digest of the wrong length, then one of the right length whose
    // letters are not hex digits.
    EXPECT_FALSE(qiniu::EtagOfBlocks({}, &etag));
    EXPECT_FALSE(qiniu::EtagOfBlocks({"abc"}, &etag));
    EXPECT_FALSE(qiniu::EtagOfBlocks({std::string(40, 'g')}, &etag));
}

}  // namespace
