// The promises about files that read the same on every system; os_test.cpp and
// os_windows_test.cpp hold those said in each system's own terms (modes, access lists, links).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/os.h"
#include "tests/test_base.h"

namespace fs = std::filesystem;

namespace {

using zolvane_test::FileBytes;
using zolvane_test::Utf8;

TEST(OsFiles, ReadAtReadsTheRangeAskedForAndStampsFollowTheFile) {
    zolvane_test::TempDir dir;
    const fs::path path = dir.path() / "f.bin";
    std::ofstream(path, std::ios::binary) << "0123456789";
    os::File file;
    os::FileStamp opened;
    std::string why;
    ASSERT_TRUE(os::OpenRegularFile(Utf8(path).c_str(), &file, &opened, &why)) << why;
    EXPECT_EQ(opened.size, 10);

    const struct {
        std::size_t length;
        std::int64_t offset;
        std::int64_t read;
        const char* bytes;
    } cases[] = {{4, 3, 4, "3456"}, {8, 8, 2, "89"}, {8, 10, 0, ""}, {8, 1LL << 33, 0, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        char buffer[8] = {};
        ASSERT_EQ(os::ReadAt(file, buffer, c.length, c.offset, &why), c.read) << why;
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(c.read)), c.bytes);
    }

    // The same bytes under an older time are another file as far as a resume is concerned.
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
    os::FileStamp now;
    ASSERT_TRUE(os::StampOf(file, &now, &why)) << why;
    EXPECT_EQ(now.size, opened.size);
    EXPECT_NE(now.mtime_ns, opened.mtime_ns);
    // A C library may set whole seconds, so the time moves back by an hour and the fraction.
    EXPECT_GE(opened.mtime_ns - now.mtime_ns, 3600LL * 1'000'000'000);
    EXPECT_LT(opened.mtime_ns - now.mtime_ns, 3601LL * 1'000'000'000);
    // Stamps count from 1970 everywhere: a file made now is within a day of the clock.
    const auto since1970 = std::chrono::system_clock::now().time_since_epoch();
    EXPECT_LT(std::llabs(std::chrono::nanoseconds(since1970).count() - opened.mtime_ns),
              86400LL * 1'000'000'000);

    os::File moved = std::move(file);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(moved.IsOpen());
    char byte = 0;
    EXPECT_EQ(os::ReadAt(moved, &byte, 1, 0, &why), 1);
}

// A file of the program's own read a piece at a time: by the name the program's folders have
// (UTF-8 on Windows, whatever the code page), and only when it is a regular file.
TEST(OsFiles, OwnFilesOpenForPiecesOnlyWhenRegular) {
    zolvane_test::TempDir dir;
    const fs::path path = dir.path() / u8"\u8d26\u672c";  // 账本
    std::string why;
    ASSERT_TRUE(os::WriteFileAtomically(Utf8(path), "0123456789", &why)) << why;
    fs::create_directory(dir.path() / "folder");
    const struct {
        fs::path path;
        os::ReadResult result;
    } cases[] = {
        {path, os::ReadResult::kRead},
        {dir.path() / "missing", os::ReadResult::kMissing},
        {dir.path() / "folder", os::ReadResult::kFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.path));
        os::File file;
        why.clear();
        EXPECT_EQ(os::OpenOwnFile(Utf8(c.path), &file, &why), c.result);
        EXPECT_EQ(file.IsOpen(), c.result == os::ReadResult::kRead);
        EXPECT_EQ(why.empty(), c.result != os::ReadResult::kFailed) << why;
        if (!file.IsOpen()) continue;
        char piece[4];
        ASSERT_EQ(os::ReadAt(file, piece, sizeof piece, 8, &why), 2) << why;
        EXPECT_EQ(std::string(piece, 2), "89");
    }
}

TEST(OsFiles, ConcurrentAtomicWritersOfOneFileAllSucceed) {
    zolvane_test::TempDir dir;
    const std::string path = Utf8(dir.path() / "r.json");
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                std::string why;
                if (!os::WriteFileAtomically(path, std::string(100, char('a' + t)), &why)) {
                    ++failures;
                }
            }
        });
    }
    for (auto& w : writers) w.join();
    EXPECT_EQ(failures.load(), 0);
    const std::string last = FileBytes(path);
    EXPECT_EQ(last, std::string(100, last[0]));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
