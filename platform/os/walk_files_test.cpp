// The promises of the folder walk that read the same on every system; walk_test.cpp and
// walk_windows_test.cpp hold those said in each system's own terms (links, devices, code pages).
#include <gtest/gtest.h>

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

TEST(FileWalk, NestedFilesComeOutUnderTheirNamesWithTheStampsTheyOpenWith) {
    zolvane_test::TempDir dir;
    const fs::path root = dir.path() / "captures";
    fs::create_directories(root / "in" / "deep" / "er");
    fs::create_directories(root / "empty");
    fs::create_directories(root / "out");
    const std::map<std::string, std::string> files = {
        {"a.txt", "abc"}, {"in/b.jpg", "12345"}, {"in/deep/er/c.jpg", ""}, {"out/x", "z"}};
    for (const auto& [name, bytes] : files) {
        std::ofstream(root / fs::path(name).make_preferred(), std::ios::binary) << bytes;
    }

    // The same names whether the root ends in a separator or not.
    const std::string roots[] = {root.string(),
                                 root.string() + char(fs::path::preferred_separator)};
    for (const std::string& named : roots) {
        SCOPED_TRACE(named);
        const auto entries = WalkAll(named);
        ASSERT_EQ(entries.size(), files.size());
        for (const auto& [name, bytes] : files) {
            SCOPED_TRACE(name);
            const auto found = entries.find(name);
            ASSERT_NE(found, entries.end());
            const os::WalkEntry& entry = found->second;
            EXPECT_EQ(entry.kind, os::WalkKind::kFile);
            EXPECT_EQ(entry.stamp.size, static_cast<std::int64_t>(bytes.size()));
            // As listed is as opened: a second run can tell an unchanged file without opening it.
            os::File file;
            os::FileStamp opened;
            std::string why;
            ASSERT_TRUE(os::OpenRegularFile(entry.path.c_str(), &file, &opened, &why)) << why;
            EXPECT_EQ(entry.stamp, opened);
            // And opened again below the root, as an upload of what the walk found opens it.
            os::File below;
            ASSERT_TRUE(os::OpenFileBelow(entry.path.c_str(), named.size(), &below, &opened, &why))
                << why;
            EXPECT_EQ(entry.stamp, opened);
            std::string read(bytes.size() + 1, '\0');
            ASSERT_EQ(os::ReadAt(below, read.data(), read.size(), 0, &why),
                      static_cast<std::int64_t>(bytes.size()))
                << why;
            EXPECT_EQ(read.substr(0, bytes.size()), bytes);
        }
    }
}

TEST(FileWalk, AnEmptyRootEndsAtOnceAndOneThatIsNoFolderIsOneError) {
    zolvane_test::TempDir dir;
    fs::create_directory(dir.path() / "empty");
    std::ofstream(dir.path() / "file.txt") << "x";
    const struct {
        const char* name;
        bool error;
        const char* why;  // a part of the reason
    } cases[] = {
        {"empty", false, ""},
        {"file.txt", true, "not a folder"},
        {"missing", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = (dir.path() / c.name).string();
        os::FileWalk walk(root);
        os::WalkEntry entry;
        if (c.error) {
            ASSERT_TRUE(walk.Next(&entry));
            EXPECT_EQ(entry.kind, os::WalkKind::kError);
            EXPECT_EQ(entry.path, root);
            EXPECT_EQ(entry.relative, "");
            EXPECT_FALSE(entry.err.empty());
            EXPECT_NE(entry.err.find(c.why), std::string::npos) << entry.err;
        }
        EXPECT_FALSE(walk.Next(&entry));
        EXPECT_FALSE(walk.Next(&entry));
    }
}

}  // namespace
