/*
 * Exercises the os calls for files, folders, paths, environment, interrupts and terminals in POSIX
 * terms: permission bits, owners, links, signals and descriptors. The file and folder tests build
 * what they judge inside a TempDir and compare both the result and the reason the call writes
 * through its last argument. Many run a table of cases under SCOPED_TRACE, so that a failure names
 * its row. Root passes permission checks that stop other users and can give files away, so several
 * tests ask geteuid() first and change or skip rows. The environment and the SIGINT action belong
 * to the whole process, so the tests that touch them do so through scoped objects or put them back
 * by hand.
 */
#include "platform/os/os.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

using zolvane_test::FileBytes;

// Uses lstat, so a link answers for itself and not for its target. The failure value ~0u has bits
// outside 07777, so it can equal no real mode and a missing file fails the comparison.
unsigned ModeOf(const fs::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : ~0u;
}

TEST(OsFiles, AtomicWritesArePrivateLeaveNothingAsideAndFollowNoPlantedName) {
    zolvane_test::TempDir dir;
    const fs::path path = dir.path() / "r.json";
    std::string why;
    ASSERT_TRUE(os::WriteFileAtomically(path.string(), "first", &why)) << why;
    // The second write goes over an existing file: the rename replaces the name in one step.
    ASSERT_TRUE(os::WriteFileAtomically(path.string(), "second", &why)) << why;
    EXPECT_EQ(FileBytes(path), "second");
    EXPECT_EQ(ModeOf(path), 0600u);
    // One entry means that the temporary file was renamed into place, not copied and left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // A file of the user's hard-linked (or symlinked) where a fixed temporary name would be is
    // left as it is.
    const fs::path other = dir.path() / "other.txt";
    std::ofstream(other) << "keep me";
    fs::create_hard_link(other, path.string() + ".new");
    fs::create_symlink(other, path.string() + ".tmp");
    ASSERT_TRUE(os::WriteFileAtomically(path.string(), "third", &why)) << why;
    EXPECT_EQ(FileBytes(other), "keep me");
    EXPECT_EQ(FileBytes(path), "third");

    // The temporary file is made beside its target, so a missing folder already fails there; the
    // call makes no folders itself.
    EXPECT_FALSE(os::WriteFileAtomically((dir.path() / "no" / "r.json").string(), "x", &why));
    EXPECT_FALSE(why.empty());
}

TEST(OsFiles, SmallFilesAreReadWholeOnlyWhenRegularNotLinkedAndSmall) {
    zolvane_test::TempDir dir;
    const fs::path regular = dir.path() / "r.json";
    std::ofstream(regular) << "12345";
    fs::create_symlink(regular, dir.path() / "link.json");
    fs::create_directory(dir.path() / "folder.json");
    // The limit is inclusive: five bytes pass a limit of 5 and fail one of 4. The link fails
    // although its target is regular and small, because the open refuses links. The folder can be
    // opened for reading and is refused only by the check of its kind.
    const struct {
        const char* name;
        std::size_t limit;
        os::ReadResult result;
    } cases[] = {
        {"r.json", 5, os::ReadResult::kRead},
        {"r.json", 4, os::ReadResult::kFailed},
        {"link.json", 100, os::ReadResult::kFailed},
        {"folder.json", 100, os::ReadResult::kFailed},
        {"missing.json", 100, os::ReadResult::kMissing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " limit " + std::to_string(c.limit));
        std::string bytes;
        std::string why;
        EXPECT_EQ(os::ReadSmallFile((dir.path() / c.name).string(), c.limit, &bytes, &why),
                  c.result);
        if (c.result == os::ReadResult::kRead) {
            EXPECT_EQ(bytes, "12345");
        }
        if (c.result == os::ReadResult::kFailed) {
            EXPECT_FALSE(why.empty());
        }
    }
    EXPECT_TRUE(os::RemoveFile(regular.string()));
    // The second removal finds nothing and still succeeds, since a file already gone is what the
    // caller wanted.
    EXPECT_TRUE(os::RemoveFile(regular.string()));
}

TEST(OsFiles, KindsAndExposureOfPaths) {
    zolvane_test::TempDir dir;
    const fs::path file = dir.path() / "zolvane.conf";
    std::ofstream(file) << "x";
    std::string why;
    EXPECT_EQ(os::KindOf(file.string(), &why), os::PathKind::kRegular);
    EXPECT_EQ(os::KindOf(dir.path().string(), &why), os::PathKind::kDirectory);
    EXPECT_EQ(os::KindOf("/dev/null", &why), os::PathKind::kOther);
    // A missing path has a kind of its own, apart from kUnknown, which is for a stat that fails
    // for another reason.
    EXPECT_EQ(os::KindOf((dir.path() / "none").string(), &why), os::PathKind::kMissing);

    // The machine's settings file is shared with its group on purpose.
    constexpr os::Readers kOwner = os::Readers::kOwner;
    constexpr os::Readers kGroup = os::Readers::kOwnerAndGroup;
    const std::string groupFix =
        "chmod 640 " + file.string() + ", and chgrp it to the group of those who upload";
    // For kOwner the watched bits are 0066, for kOwnerAndGroup 0026. So 0640 & 0026 is 0 and
    // nothing is exposed, while 0660 & 0026 leaves 0020: exposed, but with read false, because the
    // group's reading is not watched there.
    const struct {
        unsigned mode;
        os::Readers readers;
        bool exposed;
        bool read;
    } cases[] = {
        {0600, kOwner, false, false}, {0640, kOwner, true, true},  {0604, kOwner, true, true},
        {0620, kOwner, true, false},  {0600, kGroup, false, false}, {0640, kGroup, false, false},
        {0644, kGroup, true, true},   {0660, kGroup, true, false},  {0602, kGroup, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + (c.readers == kGroup ? " group" : " owner"));
        // An explicit chmod sets exactly these bits; a mode given at creation would be cut by the
        // umask.
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        const auto open = os::OthersCanAccess(file.string(), c.readers);
        ASSERT_EQ(open.has_value(), c.exposed);
        if (!open) continue;
        EXPECT_EQ(open->read, c.read);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", c.mode);
        EXPECT_EQ(open->mode, mode);
        EXPECT_EQ(open->fix, c.readers == kGroup ? groupFix : "chmod 600 " + file.string());
    }
}

// The machine's settings: trusted only where its keeper alone can change the file and every
// folder above where it leads. Root can make files another's; any other user keeps them as
// kUser and finds its own files are not root's.
TEST(OsFiles, OnlyWhatItsKeeperAloneCanChangeIsTheMachines) {
    const bool root = ::geteuid() == 0;
    zolvane_test::TempDir dir;
    // The check walks from the file up to "/", so the test's own folder has to pass as well. The
    // folders above it are judged as they stand.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const fs::path folder = dir.path() / "etc";
    // The expected texts use this name, while the call reports the one realpath gives; the two
    // agree only while dir.path() has no link in it.
    const fs::path file = folder / "zolvane.conf";
    const fs::path link = dir.path() / "link.conf";
    const std::string me = std::to_string(::geteuid());
    struct Case {
        const char* name;
        unsigned fileMode;
        unsigned folderMode;
        bool viaLink;
        os::Keeper keeper;
        bool owned;  // false: the file is another user's (root: chowned; else: not root's)
        std::string why;  // empty: trusted
    };
    constexpr os::Keeper kUser = os::Keeper::kUser;
    constexpr os::Keeper kAdmin = os::Keeper::kAdministrator;
    // The files made here belong to whoever runs the test, so the keeper that accepts them is the
    // administrator for root and the user for anyone else.
    const os::Keeper trusted = root ? kAdmin : kUser;
    // The file is judged before its folders, and the first objection is the one reported. Folder
    // mode 01777 passes where 0777 does not, because the sticky bit keeps others from renaming or
    // removing the file. The text says "its target" only when the resolved name differs from the
    // one asked for.
    std::vector<Case> cases = {
        {"0644 in 0755", 0644, 0755, false, trusted, true, ""},
        {"0640, read by its group", 0640, 0755, false, trusted, true, ""},
        {"0444 through a link", 0444, 0755, true, trusted, true, ""},
        {"in a sticky folder anyone can write to", 0644, 01777, false, trusted, true, ""},
        {"the group can write", 0664, 0755, false, trusted, true,
         "group or others can write to it (mode 0664)"},
        {"others can write", 0606, 0755, false, trusted, true,
         "group or others can write to it (mode 0606)"},
        {"others can write where the link leads", 0646, 0755, true, trusted, true,
         "group or others can write to its target " + file.string() + " (mode 0646)"},
        {"the group can write to its folder", 0644, 0775, false, trusted, true,
         "group or others can write to its folder " + folder.string() + " (mode 0775)"},
        {"a link into a folder others can write to", 0644, 0777, true, trusted, true,
         "group or others can write to its folder " + folder.string() + " (mode 0777)"},
        {"not root's", 0644, 0755, false, kAdmin, false,
         "it belongs to user id " + (root ? std::string("12345") : me) + ", not root"},
    };
    // For root, kUser also resolves to user id 0, which is why the text still ends in "not root".
    if (root) {
        cases.push_back({"another user's, kept by the user", 0644, 0755, false, kUser, false,
                         "it belongs to user id 12345, not root"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts afresh, so no mode or owner from the row before carries over. The link
        // is removed by itself; its target went with the folder.
        fs::remove_all(folder);
        fs::remove(link);
        fs::create_directory(folder);
        std::ofstream(file) << "x";
        ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        // Without root no chown is needed: the file is the tester's own, and the row asks for the
        // administrator as keeper.
        if (!c.owned && root) {
            ASSERT_EQ(::chown(file.c_str(), 12345, 12345), 0);
        }
        if (c.viaLink) fs::create_symlink(file, link);
        const fs::path asked = c.viaLink ? link : file;
        std::string target;
        std::string why;
        EXPECT_EQ(os::OnlyKeeperCanChange(asked.string(), c.keeper, &target, &why), c.why.empty())
            << why;
        // Compared whole, not searched: on success the reason must be empty too.
        EXPECT_EQ(why, c.why);
        // What to read is the file itself, whatever name led there.
        EXPECT_EQ(target, c.why.empty() ? file.string() : "");
    }

    std::string target;
    std::string why;
    EXPECT_FALSE(os::OnlyKeeperCanChange((dir.path() / "none").string(), trusted, &target, &why));
    EXPECT_NE(why.find("No such file"), std::string::npos) << why;
}

TEST(OsFiles, TheEmptyDeviceByAnyNameThatReachesIt) {
    zolvane_test::TempDir dir;
    const fs::path regular = dir.path() / "empty";
    // An empty regular file reads just like the null device, but only the device may count.
    std::ofstream(regular).flush();
    fs::create_symlink("/dev/null", dir.path() / "none");
    // Devices are compared by device number after following links, so a link to /dev/null counts,
    // while /dev/zero, also a character device, does not.
    const struct {
        std::string path;
        bool null;
    } cases[] = {
        {"/dev/null", true},          {(dir.path() / "none").string(), true},
        {"/dev/zero", false},         {regular.string(), false},
        {(dir.path() / "missing").string(), false},
        {"NUL", false},  // only a name on POSIX
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os::IsNullDevice(c.path), c.null) << c.path;
    }
}

// What others could have planted: a file or folder they can write, or a link.
TEST(OsFiles, OnlyWhatTheUserAloneCanChangeIsTrusted) {
    zolvane_test::TempDir dir;
    const fs::path file = dir.path() / "record";
    const fs::path folder = dir.path() / "records";
    std::ofstream(file) << "x";
    fs::create_directory(folder);
    fs::create_symlink(file, dir.path() / "link");
    // The sticky 01777 folder is refused here, unlike in OnlyKeeperCanChange: this check looks
    // only at the write bits. The link keeps mode 0 because chmod would follow it and change the
    // file behind it.
    const struct {
        fs::path path;
        unsigned mode;  // 0: as it is
        bool trusted;
        const char* why;
    } cases[] = {
        {file, 0600, true, ""},
        {file, 0644, true, ""},
        {file, 0620, false, "0620"},
        {file, 0602, false, "0602"},
        {folder, 0700, true, ""},
        {folder, 0755, true, ""},
        {folder, 0777, false, "0777"},
        {folder, 01777, false, "1777"},
        {dir.path() / "link", 0, false, "symbolic link"},
        {dir.path() / "none", 0, false, "No such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string() + " " + std::to_string(c.mode));
        if (c.mode != 0) {
            ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
        }
        std::string why;
        EXPECT_EQ(os::OnlyUserCanChange(c.path.string(), &why), c.trusted) << why;
        // An empty text is found in any string, so the trusted rows put no demand on the reason.
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    // Another user's file is not the user's, whatever its mode; root's is the system's.
    if (::geteuid() == 0) {
        // The table left the file at 0602; with 0600 only its owner can be the ground for refusal.
        ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
        ASSERT_EQ(::chown(file.c_str(), 12345, 12345), 0);
        std::string why;
        EXPECT_FALSE(os::OnlyUserCanChange(file.string(), &why));
        EXPECT_NE(why.find("another user"), std::string::npos) << why;
    }
}

TEST(OsFiles, ALockIsHeldByOneAtATime) {
    zolvane_test::TempDir dir;
    const std::string path = (dir.path() / "r.lock").string();
    std::string why;
    os::File first;
    ASSERT_EQ(os::TryLock(path, &first, &why), os::LockResult::kLocked) << why;
    EXPECT_EQ(ModeOf(path), 0600u);
    os::File second;
    // flock ties the lock to one opening of the file, so a second open conflicts even within the
    // same process.
    EXPECT_EQ(os::TryLock(path, &second, &why), os::LockResult::kBusy);
    EXPECT_FALSE(second.IsOpen());
    // Let go as callers do: the file goes first, then the lock.
    ASSERT_TRUE(os::RemoveFile(path));
    // Were the lock released first, another could take it and then have its file removed, leaving
    // the name free for a third to lock as well.
    first.Close();
    // The name is free by now, so this makes and locks a new file.
    EXPECT_EQ(os::TryLock(path, &second, &why), os::LockResult::kLocked) << why;
    EXPECT_EQ(os::TryLock((dir.path() / "no" / "r.lock").string(), &first, &why),
              os::LockResult::kFailed);
}

// Only a lock another holds is busy: a caller waits on busy, so a lock file that can never be
// opened must fail at once, saying why, instead of keeping an upload waiting for ever.
TEST(OsFiles, ALockFileThatCannotServeFails) {
    // The reasons looked for are parts of the system's own error texts, for opening a folder to
    // write and for lacking permission.
    const struct {
        const char* name;
        void (*arrange)(const fs::path& path);
        const char* why;
        bool rootWrites;  // root writes any file: there the file serves as a lock
    } cases[] = {
        {"a folder at its name", [](const fs::path& path) { fs::create_directory(path); },
         "directory", false},
        {"a file the user may not write",
         [](const fs::path& path) {
             std::ofstream(path) << "";
             fs::permissions(path, fs::perms::owner_read);
         },
         "denied", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.rootWrites && ::geteuid() == 0) continue;
        // A folder for each row, so that the name is free when arrange() makes its obstacle.
        zolvane_test::TempDir dir;
        const fs::path path = dir.path() / "r.lock";
        c.arrange(path);
        std::string why;
        os::File lock;
        EXPECT_EQ(os::TryLock(path.string(), &lock, &why), os::LockResult::kFailed);
        EXPECT_FALSE(lock.IsOpen());
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}

TEST(OsFolders, PrivateFoldersAreMadeWithTheirParents) {
    zolvane_test::TempDir dir;
    const fs::path deep = dir.path() / "a" / "b" / "c";
    std::string why;
    ASSERT_TRUE(os::MakePrivateDirs(deep.string(), &why)) << why;
    EXPECT_EQ(ModeOf(deep), 0700u);
    EXPECT_EQ(ModeOf(dir.path() / "a"), 0700u);
    EXPECT_TRUE(os::MakePrivateDirs(deep.string(), &why)) << why;

    std::ofstream(dir.path() / "file") << "x";
    // The first two are refused before anything is made. "file" gets past mkdir, which reports
    // only that the name exists, and fails the final check for a folder; "file/under" fails in
    // mkdir itself.
    for (const std::string& bad :
         {std::string(), std::string("relative/dir"), (dir.path() / "file").string(),
          (dir.path() / "file" / "under").string()}) {
        SCOPED_TRACE(bad);
        // Cleared so that a reason left by the row before cannot satisfy the check below.
        why.clear();
        EXPECT_FALSE(os::MakePrivateDirs(bad, &why));
        EXPECT_FALSE(why.empty());
    }
}

TEST(OsFolders, UserFoldersFollowTheXdgVariablesThenHome) {
    // An empty variable counts as unset, so the third row's settings fall back to HOME just as its
    // relative state folder does. With nothing set, both calls return an empty path.
    const struct {
        std::optional<std::string> xdg_config, xdg_state, home;
        const char* config;
        const char* state;
    } cases[] = {
        {"/c", "/s", "/home/u", "/c/zolvane", "/s/zolvane"},
        {std::nullopt, std::nullopt, "/home/u", "/home/u/.config/zolvane",
         "/home/u/.local/state/zolvane"},
        // Records must be found from any working folder: a relative state folder is ignored.
        {"", "state", "/home/u", "/home/u/.config/zolvane", "/home/u/.local/state/zolvane"},
        {std::nullopt, std::nullopt, std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        zolvane_test::ScopedEnv config("XDG_CONFIG_HOME", c.xdg_config);
        zolvane_test::ScopedEnv state("XDG_STATE_HOME", c.xdg_state);
        zolvane_test::ScopedEnv home("HOME", c.home);
        std::string why;
        EXPECT_EQ(os::UserConfigDir(&why), c.config);
        EXPECT_EQ(os::UserStateDir(&why), c.state);
        // The state call ran last, so the reason seen here is its own.
        if (*c.state == '\0') {
            EXPECT_NE(why.find("HOME"), std::string::npos) << why;
        }
    }
}

// The help names the folders as a user types them; typed back in, they are the folders read.
TEST(OsFolders, TheNamesForTheHelpLeadToTheFoldersRead) {
    const struct {
        std::optional<std::string> xdg_config, xdg_state;
    } cases[] = {{std::nullopt, std::nullopt}, {"/c", "/s"}};
    zolvane_test::ScopedEnv home("HOME", "/home/u");
    for (const auto& c : cases) {
        zolvane_test::ScopedEnv config("XDG_CONFIG_HOME", c.xdg_config);
        zolvane_test::ScopedEnv state("XDG_STATE_HOME", c.xdg_state);
        // Expands a name as a shell user would: the variable's value if it is set, else HOME for
        // the "~", so "~/.config/zolvane" becomes "/home/u/.config/zolvane". It checks with EXPECT
        // because ASSERT returns without a value, which a lambda returning a string cannot do.
        const auto typed = [](const os::FolderName& name) {
            const std::optional<std::string> moved = os::GetEnv(name.movedBy.c_str());
            if (moved) return *moved + "/zolvane";
            EXPECT_EQ(name.path.substr(0, 2), "~/");
            return "/home/u" + name.path.substr(1);
        };
        std::string why;
        EXPECT_EQ(typed(os::UserConfigDirName()), os::UserConfigDir(&why));
        EXPECT_EQ(typed(os::UserStateDirName()), os::UserStateDir(&why));
    }
}

TEST(OsPaths, NamesAndEnvironment) {
    EXPECT_STREQ(os::BaseName("/a/b/c.jpg"), "c.jpg");
    EXPECT_STREQ(os::BaseName("c.jpg"), "c.jpg");
    EXPECT_EQ(os::JoinPath("/a", "b"), "/a/b");
    EXPECT_EQ(os::JoinPath("/a/", "b"), "/a/b");
    // A path that cannot be resolved comes back as it was given.
    EXPECT_EQ(os::AbsolutePath("/no/such/file"), "/no/such/file");
    EXPECT_EQ(os::AbsolutePath("."), fs::current_path().string());

    zolvane_test::ScopedEnv set("ZOLVANE_OS_TEST", "值");
    EXPECT_EQ(os::GetEnv("ZOLVANE_OS_TEST"), std::optional<std::string>("值"));
    zolvane_test::ScopedEnv unset("ZOLVANE_OS_TEST", std::nullopt);
    EXPECT_EQ(os::GetEnv("ZOLVANE_OS_TEST"), std::nullopt);
}

TEST(OsInterrupts, TheFirstInterruptOnlySetsTheFlagWhileCancelsLives) {
    std::atomic<int> flag{0};
    {
        os::InterruptCancels cancels(&flag);
        // raise() returns only after the handler has run, so the flag can be read at once. It is
        // raised just once: the handler resets itself, and a second interrupt would end the test
        // program.
        ASSERT_EQ(::raise(SIGINT), 0);
        EXPECT_EQ(flag.load(), 1);
    }
    // Afterwards the earlier handler is back: one that ignores it, installed here for the test.
    struct sigaction ignore = {}, previous = {};
    // SIG_IGN differs from both the default action and the handler of InterruptCancels, so finding
    // it afterwards proves that the earlier action was restored.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGINT, &ignore, &previous), 0);
    { os::InterruptCancels cancels(&flag); }
    struct sigaction now = {};
    // With no new action given, sigaction only reports the current one.
    ASSERT_EQ(::sigaction(SIGINT, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    // Puts back the action from before the test, so that later tests are not left ignoring
    // interrupts.
    ASSERT_EQ(::sigaction(SIGINT, &previous, nullptr), 0);
}

TEST(OsTerminal, APipeIsNoTerminal) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::FILE* out = ::fdopen(fds[1], "w");
    ASSERT_NE(out, nullptr);
    EXPECT_FALSE(os::IsTerminal(out));
    // The stream owns the write end and closes it; the read end has to be closed separately.
    std::fclose(out);
    ::close(fds[0]);
}

}  // namespace
