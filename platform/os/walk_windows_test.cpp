// The folder walk on Windows: names come out in the ANSI code page or not at all, a reparse
// point that stands for another file is reported and not entered, and a folder being listed is
// held where it is.
#include <gtest/gtest.h>
// <windows.h> first: the other system headers build on it.
// clang-format off
#include <windows.h>
// clang-format on

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/os/os.h"
#include "platform/os/walk.h"
#include "platform/os/walk_testing.h"
#include "tests/test_base.h"

namespace fs = std::filesystem;

namespace {

using zolvane_test::WalkAll;

// A symbolic link (without the privilege where Windows 10's developer mode allows that); false
// where none can be made. Wine makes none, and shows the Unix links of drive Z: as what they
// lead to, so there the case is left to walk_test.cpp.
bool Link(const fs::path& at, const fs::path& to, bool folder) {
    const DWORD flags =
        (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    // Wine's call makes nothing and says it did.
    const DWORD attributes = CreateSymbolicLinkW(at.c_str(), to.c_str(), flags)
                                 ? GetFileAttributesW(at.c_str())
                                 : INVALID_FILE_ATTRIBUTES;
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

TEST(FileWalk, NamesAreInTheAnsiCodePageAndThoseItCannotHoldAreShownEscaped) {
    if (GetACP() != 936) GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 936";
    zolvane_test::TempDir dir;
    const fs::path root = dir.path() / "captures";
    fs::create_directories(root / L"\u5165\u53e3");                        // 入口
    std::ofstream(root / L"\u5165\u53e3" / L"\u8f66\u724c.jpg") << "jpg";  // 车牌.jpg
    std::ofstream(root / L"\u8f66\u0e01.jpg") << "x";                      // 车ก.jpg: Thai
    std::ofstream(root / L"\U0001f600.txt") << "x";                        // an emoji
    fs::create_directories(root / L"\u0e01\u0e01");                        // กก, with a file
    std::ofstream(root / L"\u0e01\u0e01" / "inside.jpg") << "x";

    const struct {
        const char* relative;  // in code page 936, what it cannot hold escaped
        os::WalkKind kind;
        const char* shown;  // in the reason, UTF-8
    } cases[] = {
        {"\xC8\xEB\xBF\xDA/\xB3\xB5\xC5\xC6.jpg", os::WalkKind::kFile, ""},
        {"\xB3\xB5\\u0e01.jpg", os::WalkKind::kUnnamable, "\"\xE8\xBD\xA6\\u0e01.jpg\""},
        {"\\U0001f600.txt", os::WalkKind::kUnnamable, "\"\\U0001f600.txt\""},
        // Not entered: nothing in it could be named either.
        {"\\u0e01\\u0e01", os::WalkKind::kUnnamable, "folder"},
    };
    const auto entries = WalkAll(root.string());
    EXPECT_EQ(entries.size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        const auto found = entries.find(c.relative);
        ASSERT_NE(found, entries.end());
        const os::WalkEntry& entry = found->second;
        EXPECT_EQ(entry.kind, c.kind);
        EXPECT_NE(entry.err.find(c.shown), std::string::npos) << entry.err;
        if (c.kind == os::WalkKind::kFile) {
            os::File file;
            os::FileStamp stamp;
            std::string why;
            EXPECT_TRUE(os::OpenRegularFile(entry.path.c_str(), &file, &stamp, &why)) << why;
            EXPECT_EQ(stamp, entry.stamp);
        }
    }
}

TEST(FileWalk, LinksAreReportedAndNotEnteredEvenWhenSwappedInAfterTheListing) {
    zolvane_test::TempDir dir;
    const auto [root, outside] = zolvane_test::MakeTwinFolders(dir.path());
    if (!Link(root / "link-file", outside / "secret", false) ||
        !Link(root / "link-folder", outside, true)) {
        GTEST_SKIP() << "no symbolic links here: error " << GetLastError();
    }

    os::FileWalk walk(root.string());
    os::WalkEntry entry;
    std::map<std::string, os::WalkKind> kinds;
    std::string other;
    while (walk.Next(&entry)) {
        kinds.emplace(entry.relative, entry.kind);
        // In the first folder entered, the other, listed as a folder already, becomes a link.
        if (other.empty() && (entry.relative == "x/f" || entry.relative == "y/f")) {
            other = entry.relative == "x/f" ? "y" : "x";
            fs::rename(root / other, dir.path() / "moved");
            ASSERT_TRUE(Link(root / other, outside, true)) << GetLastError();
        }
    }
    const std::map<std::string, os::WalkKind> expected = {
        {other == "y" ? "x/f" : "y/f", os::WalkKind::kFile},
        {other, os::WalkKind::kLink},
        {"link-file", os::WalkKind::kLink},
        {"link-folder", os::WalkKind::kLink},
    };
    EXPECT_EQ(kinds, expected);
}

TEST(FileWalk, AFolderBeingListedCannotBeMovedAway) {
    zolvane_test::TempDir dir;
    const fs::path root = dir.path() / "captures";
    fs::create_directories(root / "sub");
    std::ofstream(root / "sub" / "f") << "x";
    const fs::path moved = dir.path() / "moved";
    {
        os::FileWalk walk(root.string());
        os::WalkEntry entry;
        ASSERT_TRUE(walk.Next(&entry));
        EXPECT_EQ(entry.relative, "sub/f");
        EXPECT_FALSE(MoveFileExW((root / "sub").c_str(), moved.c_str(), 0));
        EXPECT_FALSE(MoveFileExW(root.c_str(), moved.c_str(), 0));
    }
    // Let go with the walk.
    EXPECT_TRUE(MoveFileExW((root / "sub").c_str(), moved.c_str(), 0)) << GetLastError();
}

TEST(FileWalk, PathsLongerThanTheOldLimitAreWalkedAndOpen) {
    zolvane_test::TempDir dir;
    std::wstring deep = L"\\\\?\\" + fs::absolute(dir.path()).wstring();
    std::string relative;
    for (int level = 0; level < 30; ++level) {
        deep += L"\\folder" + std::to_wstring(100 + level);
        ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr)) << GetLastError();
        relative += "folder" + std::to_string(100 + level) + "/";
    }
    relative += "f.jpg";
    std::ofstream(fs::path(deep + L"\\f.jpg")) << "jpg";

    const auto entries = WalkAll(dir.path().string());
    ASSERT_EQ(entries.size(), 1u);
    const os::WalkEntry& entry = entries.begin()->second;
    EXPECT_EQ(entry.relative, relative);
    EXPECT_GT(entry.path.size(), static_cast<std::size_t>(MAX_PATH));
    os::File file;
    os::FileStamp stamp;
    std::string why;
    EXPECT_TRUE(os::OpenRegularFile(entry.path.c_str(), &file, &stamp, &why)) << why;
    EXPECT_EQ(stamp.size, 3);
    // Each folder on the way is held as it is opened, by paths just as long.
    os::File below;
    EXPECT_TRUE(
        os::OpenFileBelow(entry.path.c_str(), dir.path().string().size(), &below, &stamp, &why))
        << why;
    EXPECT_EQ(stamp.size, 3);
}

}  // namespace
