// The folder walk on POSIX: names are the system's bytes, and links, FIFOs, sockets and devices
// are reported from the listing without being opened or followed.
#include "platform/os/walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/os/walk_testing.h"
#include "tests/test_base.h"

namespace fs = std::filesystem;

namespace {

using zolvane_test::WalkAll;

// A socket bound at path, left for the walk to find; closed on destruction.
class BoundSocket {
public:
    explicit BoundSocket(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const std::string name = path.string();
        EXPECT_LT(name.size(), sizeof address.sun_path) << name;
        std::strncpy(address.sun_path, name.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
            << std::strerror(errno);
    }
    ~BoundSocket() { ::close(fd_); }
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;

private:
    int fd_;
};

TEST(FileWalk, LinksFifosSocketsAndDevicesAreReportedNotFollowedOrOpened) {
    zolvane_test::TempDir dir;
    const fs::path root = dir.path() / "captures";
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(root / "入口");
    fs::create_directories(outside);
    std::ofstream(root / "入口" / "车牌.jpg") << "jpg";
    std::ofstream(outside / "secret") << "not for upload";
    fs::create_symlink(outside / "secret", root / "link-file");
    fs::create_directory_symlink(outside, root / "link-folder");
    fs::create_symlink(dir.path() / "nowhere", root / "dangling");
    // A FIFO with no writer: opening it for reading would wait for ever.
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    BoundSocket socket(root / "sock");
    std::map<std::string, os::WalkKind> expected = {
        {"入口/车牌.jpg", os::WalkKind::kFile}, {"link-file", os::WalkKind::kLink},
        {"link-folder", os::WalkKind::kLink},   {"dangling", os::WalkKind::kLink},
        {"fifo", os::WalkKind::kFifo},          {"sock", os::WalkKind::kSocket},
    };
    // The null device's numbers, where the system lets a device be made (root, outside a
    // container that forbids it); opening it would read nothing of the user's.
    if (::mknod((root / "dev").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
        expected.emplace("dev", os::WalkKind::kDevice);
    }

    const auto entries = WalkAll(root.string());
    std::map<std::string, os::WalkKind> kinds;
    for (const auto& [name, entry] : entries) kinds.emplace(name, entry.kind);
    EXPECT_EQ(kinds, expected);

    // A link named as the root is the user's choice of folder, and is walked.
    const auto through = WalkAll((root / "link-folder").string());
    ASSERT_EQ(through.size(), 1u);
    EXPECT_EQ(through.begin()->first, "secret");
}

// Changes the identity file access is checked against to nobody's for a scope, when the tests
// run as root (whom no mode keeps out); nothing otherwise.
class AsNobody {
public:
    AsNobody() : root_(::geteuid() == 0) {
        if (root_) ::setfsuid(65534);
    }
    ~AsNobody() {
        if (root_) ::setfsuid(0);
    }
    AsNobody(const AsNobody&) = delete;
    AsNobody& operator=(const AsNobody&) = delete;

private:
    bool root_;
};

bool CanOpenFolder(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

TEST(FileWalk, AFolderThatCannotBeReadIsAnErrorAndTheWalkGoesOn) {
    zolvane_test::TempDir dir;
    const fs::path root = dir.path() / "captures";
    fs::create_directories(root / "locked");
    fs::create_directories(root / "open");
    std::ofstream(root / "locked" / "secret") << "x";
    std::ofstream(root / "open" / "f") << "y";
    // Open to nobody whatever the umask (a new machine's may be 077), but for the one folder.
    for (const fs::path& folder : {dir.path(), root, root / "open"}) {
        fs::permissions(folder, fs::perms(0755));
    }
    fs::permissions(root / "open" / "f", fs::perms(0644));
    fs::permissions(root / "locked", fs::perms::none);

    std::map<std::string, os::WalkEntry> entries;
    bool walked = false;
    {
        AsNobody nobody;
        walked = CanOpenFolder(root) && !CanOpenFolder(root / "locked");
        if (walked) entries = WalkAll(root.string());
    }
    // As ourselves again: nobody may not change the mode back.
    fs::permissions(root / "locked", fs::perms(0700));
    if (!walked) GTEST_SKIP() << "no user to whom the temporary folder is open and a mode is not";
    ASSERT_EQ(entries.size(), 2u);
    const os::WalkEntry& locked = entries["locked"];
    EXPECT_EQ(locked.kind, os::WalkKind::kError);
    EXPECT_EQ(locked.path, (root / "locked").string());
    EXPECT_NE(locked.err.find(std::strerror(EACCES)), std::string::npos) << locked.err;
    EXPECT_EQ(entries["open/f"].kind, os::WalkKind::kFile);
}

// The listing of the root says "folder" for both; one is swapped for a link to a folder outside
// while the walk is in the other, so that it is entered, if at all, by a name listed as a folder.
TEST(FileWalk, AFolderSwappedForALinkAfterItWasListedIsNotEntered) {
    zolvane_test::TempDir dir;
    const auto [root, outside] = zolvane_test::MakeTwinFolders(dir.path());

    os::FileWalk walk(root.string());
    os::WalkEntry entry;
    ASSERT_TRUE(walk.Next(&entry));
    ASSERT_TRUE(entry.relative == "x/f" || entry.relative == "y/f") << entry.relative;
    const std::string other = entry.relative == "x/f" ? "y" : "x";
    fs::rename(root / other, dir.path() / "moved");
    fs::create_directory_symlink(outside, root / other);

    std::map<std::string, os::WalkKind> rest;
    while (walk.Next(&entry)) rest.emplace(entry.relative, entry.kind);
    const std::map<std::string, os::WalkKind> expected = {{other, os::WalkKind::kLink}};
    EXPECT_EQ(rest, expected);
}

// What a walk found is opened as it found it: through the root the user named, and below it
// through no link, however the names were swapped since.
TEST(FileWalk, WhatTheWalkFoundOpensOnlyAsItWasFound) {
    zolvane_test::TempDir dir;
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(outside / "in");
    std::ofstream(outside / "secret") << "not for upload";
    std::ofstream(outside / "in" / "a.jpg") << "not for upload";
    ASSERT_EQ(::mkfifo((outside / "fifo").c_str(), 0600), 0);

    struct Case {
        const char* name;
        // Makes the tree below root; the file to open is root/in/a.jpg.
        void (*make)(const fs::path& root, const fs::path& outside);
        const char* failure;  // nullptr: opens, holding "jpg"
    };
    const Case cases[] = {
        {"as_listed",
         [](const fs::path& root, const fs::path&) {
             fs::create_directories(root / "in");
             std::ofstream(root / "in" / "a.jpg") << "jpg";
         },
         nullptr},
        {"file_became_a_link",
         [](const fs::path& root, const fs::path& outside) {
             fs::create_directories(root / "in");
             fs::create_symlink(outside / "secret", root / "in" / "a.jpg");
         },
         "it has become a symbolic link, which is not followed"},
        {"folder_became_a_link",
         [](const fs::path& root, const fs::path& outside) {
             fs::create_directories(root);
             fs::create_directory_symlink(outside / "in", root / "in");
         },
         "the folder in on its way has become a symbolic link, which is not followed"},
        {"file_became_a_fifo",
         [](const fs::path& root, const fs::path&) {
             fs::create_directories(root / "in");
             ASSERT_EQ(::mkfifo((root / "in" / "a.jpg").c_str(), 0600), 0);
         },
         "it is a FIFO (named pipe), not a regular file"},
        {"file_became_a_folder",
         [](const fs::path& root, const fs::path&) {
             fs::create_directories(root / "in" / "a.jpg");
         },
         "it is a directory, not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = dir.path() / c.name;
        c.make(root, outside);
        // The root named through a link of the user's own, as a folder operand may be.
        const fs::path named = dir.path() / (std::string(c.name) + "-named");
        fs::create_directory_symlink(root, named);
        const std::string path = (named / "in" / "a.jpg").string();
        os::File file;
        os::FileStamp stamp;
        std::string err;
        const bool opened =
            os::OpenFileBelow(path.c_str(), named.string().size(), &file, &stamp, &err);
        if (c.failure == nullptr) {
            ASSERT_TRUE(opened) << err;
            char bytes[8] = {};
            EXPECT_EQ(os::ReadAt(file, bytes, sizeof bytes, 0, &err), 3) << err;
            EXPECT_EQ(std::string(bytes), "jpg");
            EXPECT_EQ(stamp.size, 3);
        } else {
            EXPECT_FALSE(opened);
            EXPECT_FALSE(file.IsOpen());
            EXPECT_EQ(err, c.failure);
        }
    }
}

}  // namespace
