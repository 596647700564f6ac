#include "platform/qiniu/read_ahead.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/qiniu/local_file.h"
#include "tests/test_base.h"

namespace fs = std::filesystem;

namespace {

using zolvane_test::ClientEtagOf;
using zolvane_test::Content;
using zolvane_test::kMiB;

struct OpenFile {
    std::string path;
    os::File file;
    os::FileStamp stamp;
};

void Open(const fs::path& path, OpenFile* open) {
    open->path = zolvane_test::Utf8(path);
    std::string err;
    ASSERT_TRUE(qiniu::OpenRegularFile(open->path.c_str(), &open->file, &open->stamp, &err)) << err;
}

// Takes every byte in pieces of `take` bytes; stops at the first failure, leaving it in *err.
std::string TakeAll(qiniu::ReadAhead* reader, std::size_t take, std::string* err) {
    std::string bytes;
    std::vector<char> buffer(take);
    for (;;) {
        const std::int64_t n = reader->Take(buffer.data(), take, err);
        if (n <= 0) return bytes;
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

// Pieces far smaller than the file, and takes that cut them anywhere: the bytes come in order,
// each once, and the etag is the file's whatever the sizes (the last case spans etag blocks).
TEST(ReadAhead, HandsOverTheFileInOrderWithItsEtag) {
    const struct {
        std::size_t size;
        std::size_t piece;
        int pieces;
        std::size_t take;
    } cases[] = {
        {0, 4096, 2, 100},           {1, 4096, 2, 100},       {4095, 4096, 1, 7},
        {4096, 4096, 2, 4096},       {4097, 4096, 2, 10000},  {5 * 4096 + 3, 4096, 3, 1000},
        {9 * kMiB + 5, 64 << 10, 4, 1 << 20},
    };
    zolvane_test::TempDir dir;
    std::uint32_t seed = 3001;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, pieces of " << c.piece << ", taken "
                                        << c.take << " at a time");
        const std::string content = Content(c.size, seed++);
        const fs::path path = dir.path() / ("file" + std::to_string(seed));
        std::ofstream(path, std::ios::binary).write(content.data(), content.size());
        OpenFile open;
        ASSERT_NO_FATAL_FAILURE(Open(path, &open));
        qiniu::ReadAhead reader({&open.file, open.path.c_str(), open.stamp}, c.piece, c.pieces);
        std::string err;
        EXPECT_EQ(TakeAll(&reader, c.take, &err), content) << err;
        EXPECT_EQ(err, "");
        std::string etag;
        ASSERT_TRUE(reader.Final(&etag));
        EXPECT_EQ(etag, ClientEtagOf(content));
    }
}

// libcurl rewinds to send again from the start: the bytes and the etag start over, and bytes
// taken before the rewind count for nothing.
TEST(ReadAhead, RewindStartsTheBytesAndTheEtagOver) {
    zolvane_test::TempDir dir;
    const std::string content = Content(5 * kMiB + 11, 3101);
    const fs::path path = dir.path() / "rewound.bin";
    std::ofstream(path, std::ios::binary).write(content.data(), content.size());
    OpenFile open;
    ASSERT_NO_FATAL_FAILURE(Open(path, &open));
    qiniu::ReadAhead reader({&open.file, open.path.c_str(), open.stamp}, 256 << 10, 3);
    std::vector<char> buffer(3 * kMiB);
    std::string err;
    ASSERT_GT(reader.Take(buffer.data(), buffer.size(), &err), 0) << err;
    std::string etag;
    EXPECT_FALSE(reader.Final(&etag)) << "an etag of part of the file";
    reader.Rewind();
    EXPECT_EQ(TakeAll(&reader, 100000, &err), content) << err;
    ASSERT_TRUE(reader.Final(&etag));
    EXPECT_EQ(etag, ClientEtagOf(content));
}

// A file that reads on past the size it stated when opened is not one version of itself: its
// last bytes are never handed over, and the taker learns why.
TEST(ReadAhead, FileThatGrewFailsBeforeItsLastBytes) {
    zolvane_test::TempDir dir;
    const std::string content = Content(10 * 4096, 3201);
    const fs::path path = dir.path() / "growing.bin";
    std::ofstream(path, std::ios::binary).write(content.data(), content.size());
    OpenFile open;
    ASSERT_NO_FATAL_FAILURE(Open(path, &open));
    std::ofstream(path, std::ios::binary | std::ios::app) << "more";
    qiniu::ReadAhead reader({&open.file, open.path.c_str(), open.stamp}, 4096, 2);
    std::string err;
    const std::string taken = TakeAll(&reader, 1000, &err);
    EXPECT_EQ(taken, content.substr(0, content.size() - 4096));
    EXPECT_NE(err.find("more than its stated size"), std::string::npos) << err;
    std::vector<char> buffer(10);
    EXPECT_EQ(reader.Take(buffer.data(), buffer.size(), &err), -1) << "the failure stays";
    std::string etag;
    EXPECT_FALSE(reader.Final(&etag));
}

// A transfer that stops early (cancelled, or refused by the service) leaves a reader waiting for
// room: it ends with the object, without a byte more being taken.
TEST(ReadAhead, EndsWhileTheReaderWaitsForRoom) {
    zolvane_test::TempDir dir;
    const std::string content = Content(kMiB, 3301);
    const fs::path path = dir.path() / "abandoned.bin";
    std::ofstream(path, std::ios::binary).write(content.data(), content.size());
    OpenFile open;
    ASSERT_NO_FATAL_FAILURE(Open(path, &open));
    qiniu::ReadAhead reader({&open.file, open.path.c_str(), open.stamp}, 4096, 2);
    std::vector<char> buffer(10);
    std::string err;
    EXPECT_EQ(reader.Take(buffer.data(), buffer.size(), &err), 10) << err;
}

}  // namespace
