// The OS seam on Windows: the same promises os_test.cpp checks on POSIX, in Windows' terms
// (access lists instead of modes, the ANSI code page for the names users give).
#include <gtest/gtest.h>
// <windows.h> first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os/os.h"
#include "tests/file_access_windows.h"
#include "tests/temp_key_windows.h"
#include "tests/test_base.h"

namespace fs = std::filesystem;

namespace {

using zolvane_test::FileBytes;
using zolvane_test::GrantEveryone;
using zolvane_test::Utf8;

std::size_t Entries(const fs::path& dir) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(OsFiles, OnlyRegularFilesOpenAndNamesAreInTheAnsiCodePage) {
    zolvane_test::TempDir dir;
    fs::create_directory(dir.path() / "folder");
    const struct {
        std::string path;
        bool opens;
        const char* why;
    } cases[] = {
        {(dir.path() / "folder").string(), false, "directory"},
        {"NUL", false, "character device"},
        {(dir.path() / "none").string(), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        os::File file;
        os::FileStamp stamp;
        std::string why;
        EXPECT_EQ(os::OpenRegularFile(c.path.c_str(), &file, &stamp, &why), c.opens);
        EXPECT_FALSE(why.empty());
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_FALSE(file.IsOpen());
    }

    if (GetACP() != 936) GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 936";
    // 中文.txt, made by its wide name and opened by its name in code page 936.
    std::ofstream(dir.path() / L"\u4e2d\u6587.txt", std::ios::binary) << "abc";
    const std::string ansi = dir.path().string() + "\\\xD6\xD0\xCE\xC4.txt";
    os::File file;
    os::FileStamp stamp;
    std::string why;
    ASSERT_TRUE(os::OpenRegularFile(ansi.c_str(), &file, &stamp, &why)) << why;
    EXPECT_EQ(stamp.size, 3);
    EXPECT_STREQ(os::BaseName(ansi.c_str()), "\xD6\xD0\xCE\xC4.txt");
    EXPECT_EQ(os::AbsolutePath(ansi.c_str()), ansi);
    // A lead byte with nothing after it is no text of the code page, and names no file.
    const std::string cut = dir.path().string() + "\\\xD6";
    EXPECT_FALSE(os::OpenRegularFile(cut.c_str(), &file, &stamp, &why));
    EXPECT_NE(why.find("ANSI code page"), std::string::npos) << why;
}

TEST(OsFiles, AtomicWritesArePrivateAndLeaveNothingAside) {
    zolvane_test::TempDir dir;
    const fs::path path = dir.path() / "r.json";
    std::string why;
    ASSERT_TRUE(os::WriteFileAtomically(Utf8(path), "first", &why)) << why;
    ASSERT_TRUE(os::WriteFileAtomically(Utf8(path), "second", &why)) << why;
    EXPECT_EQ(FileBytes(path), "second");
    EXPECT_EQ(os::OthersCanAccess(Utf8(path)), std::nullopt);
    EXPECT_TRUE(os::OnlyUserCanChange(Utf8(path), &why)) << why;
    EXPECT_EQ(Entries(dir.path()), 1u);

    EXPECT_FALSE(os::WriteFileAtomically(Utf8(dir.path() / "no" / "r.json"), "x", &why));
    EXPECT_FALSE(why.empty());
}

TEST(OsFiles, AppendsGoToTheEndOfAPrivateFile) {
    zolvane_test::TempDir dir;
    const fs::path path = dir.path() / "r.parts";
    std::string why;
    ASSERT_TRUE(os::AppendToFile(Utf8(path), "one\n", &why)) << why;
    ASSERT_TRUE(os::AppendToFile(Utf8(path), "two\n", &why)) << why;
    EXPECT_EQ(FileBytes(path), "one\ntwo\n");
    EXPECT_EQ(os::OthersCanAccess(Utf8(path)), std::nullopt);
    fs::create_directory(dir.path() / "folder");
    EXPECT_FALSE(os::AppendToFile(Utf8(dir.path() / "folder"), "x", &why));
}

// Another appender (a second process adding to the same ledger) holds the file as AppendToFile
// does, without sharing it for writing: an append meanwhile waits for it to let go, then lands
// after its line, instead of failing or writing over it.
TEST(OsFiles, AnAppendWaitsWhileAnotherAppenderHoldsTheFile) {
    zolvane_test::TempDir dir;
    const fs::path path = dir.path() / "ledger";
    std::string why;
    ASSERT_TRUE(os::AppendToFile(Utf8(path), "one\n", &why)) << why;
    const HANDLE other =
        CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    std::thread holder([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(other, "two\n", 4, &written, nullptr));
        CloseHandle(other);
    });
    EXPECT_TRUE(os::AppendToFile(Utf8(path), "three\n", &why)) << why;
    holder.join();
    EXPECT_EQ(FileBytes(path), "one\ntwo\nthree\n");
}

TEST(OsFiles, SmallFilesAreReadWholeOnlyWhenRegularAndSmall) {
    zolvane_test::TempDir dir;
    std::ofstream(dir.path() / "r.json") << "12345";
    fs::create_directory(dir.path() / "folder.json");
    const struct {
        const char* name;
        std::size_t limit;
        os::ReadResult result;
    } cases[] = {
        {"r.json", 5, os::ReadResult::kRead},
        {"r.json", 4, os::ReadResult::kFailed},
        {"folder.json", 100, os::ReadResult::kFailed},
        {"missing.json", 100, os::ReadResult::kMissing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " limit " + std::to_string(c.limit));
        std::string bytes;
        std::string why;
        EXPECT_EQ(os::ReadSmallFile(Utf8(dir.path() / c.name), c.limit, &bytes, &why), c.result);
        if (c.result == os::ReadResult::kRead) {
            EXPECT_EQ(bytes, "12345");
        }
        if (c.result == os::ReadResult::kFailed) {
            EXPECT_FALSE(why.empty());
        }
    }
    EXPECT_TRUE(os::RemoveFile(Utf8(dir.path() / "r.json")));
    EXPECT_TRUE(os::RemoveFile(Utf8(dir.path() / "r.json")));
    EXPECT_FALSE(fs::exists(dir.path() / "r.json"));
}

TEST(OsFiles, KindsOfPaths) {
    zolvane_test::TempDir dir;
    std::ofstream(dir.path() / L"\u503c.conf") << "x";
    const struct {
        std::string path;
        os::PathKind kind;
    } cases[] = {
        {Utf8(dir.path() / L"\u503c.conf"), os::PathKind::kRegular},
        {Utf8(dir.path()), os::PathKind::kDirectory},
        {"NUL", os::PathKind::kOther},
        {Utf8(dir.path() / "none"), os::PathKind::kMissing},
        {Utf8(dir.path() / "none" / "deeper"), os::PathKind::kMissing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string why;
        EXPECT_EQ(os::KindOf(c.path, &why), c.kind) << why;
    }
}

// What others could have planted or could read: an access list that lets them.
TEST(OsFiles, AccessListsDecideWhatIsExposedAndWhatIsTrusted) {
    const struct {
        const char* name;
        DWORD everyone;  // 0: the private list the program makes
        bool exposed;
        std::optional<bool> read;  // none: either (Wine keeps lists as Unix modes, where -w- for
                                   // others comes back as rw-)
        bool trusted;
    } cases[] = {
        {"private", 0, false, false, true},
        {"everyone reads", FILE_GENERIC_READ, true, true, true},
        {"everyone writes", FILE_GENERIC_WRITE, true, std::nullopt, false},
        {"everyone all", FILE_ALL_ACCESS, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zolvane_test::TempDir dir;
        const fs::path path = dir.path() / "record";
        std::string why;
        ASSERT_TRUE(os::WriteFileAtomically(Utf8(path), "x", &why)) << why;
        if (c.everyone != 0) {
            ASSERT_NO_FATAL_FAILURE(GrantEveryone(path, c.everyone));
        }
        const std::optional<os::OpenToOthers> open = os::OthersCanAccess(Utf8(path));
        ASSERT_EQ(open.has_value(), c.exposed);
        if (open) {
            if (c.read) {
                EXPECT_EQ(open->read, *c.read) << open->mode;
            }
            EXPECT_NE(open->mode.find("Everyone"), std::string::npos) << open->mode;
            EXPECT_NE(open->fix.find("icacls \"" + Utf8(path) + "\""), std::string::npos)
                << open->fix;
        }
        why.clear();
        EXPECT_EQ(os::OnlyUserCanChange(Utf8(path), &why), c.trusted) << why;
        if (!c.trusted) {
            EXPECT_NE(why.find("Everyone"), std::string::npos) << why;
        }
    }
    std::string why;
    zolvane_test::TempDir dir;
    EXPECT_FALSE(os::OnlyUserCanChange(Utf8(dir.path() / "none"), &why));
    EXPECT_FALSE(why.empty());
}

TEST(OsFiles, ALockIsHeldByOneAtATime) {
    zolvane_test::TempDir dir;
    const std::string path = Utf8(dir.path() / "r.lock");
    std::string why;
    os::File first;
    ASSERT_EQ(os::TryLock(path, &first, &why), os::LockResult::kLocked) << why;
    EXPECT_EQ(os::OthersCanAccess(path), std::nullopt);
    os::File second;
    EXPECT_EQ(os::TryLock(path, &second, &why), os::LockResult::kBusy);
    EXPECT_FALSE(second.IsOpen());
    // Let go as callers do: the file goes first, then the lock.
    ASSERT_TRUE(os::RemoveFile(path));
    first.Close();
    EXPECT_EQ(os::TryLock(path, &second, &why), os::LockResult::kLocked) << why;
    EXPECT_EQ(os::TryLock(Utf8(dir.path() / "no" / "r.lock"), &first, &why),
              os::LockResult::kFailed);
}

// Only what lets go by itself is busy: a caller waits on busy, so a lock file that can never be
// opened must fail at once, saying why, instead of keeping an upload waiting for ever.
TEST(OsFiles, ALockFileThatCannotServeFailsAndOneHeldOpenIsBusy) {
    const struct {
        const char* name;
        // Puts what the case needs at the lock's name; a handle to keep open, or none.
        HANDLE (*arrange)(const fs::path& path);
        os::LockResult result;
        const char* why;  // part of the reason of a failure
        // Wine run by root opens a read-only file for writing, as root writes any file: there
        // the file serves as a lock, and the case cannot be made.
        bool rootWrites;
    } cases[] = {
        {"a folder at its name",
         [](const fs::path& path) {
             fs::create_directory(path);
             return INVALID_HANDLE_VALUE;
         },
         os::LockResult::kFailed, "directory", false},
        {"a read-only file at its name",
         [](const fs::path& path) {
             std::ofstream(path) << "";
             SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
             return INVALID_HANDLE_VALUE;
         },
         os::LockResult::kFailed, "read-only", true},
        {"open in another program that shares it with no one",
         [](const fs::path& path) {
             return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
         },
         os::LockResult::kBusy, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zolvane_test::TempDir dir;
        const fs::path path = dir.path() / "r.lock";
        const HANDLE held = c.arrange(path);
        if (c.rootWrites) {
            const HANDLE probe = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL, nullptr);
            if (probe != INVALID_HANDLE_VALUE) {
                CloseHandle(probe);
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                continue;
            }
        }
        std::string why;
        os::File lock;
        EXPECT_EQ(os::TryLock(Utf8(path), &lock, &why), c.result) << why;
        EXPECT_FALSE(lock.IsOpen());
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        if (held != INVALID_HANDLE_VALUE) {
            CloseHandle(held);
            EXPECT_EQ(os::TryLock(Utf8(path), &lock, &why), os::LockResult::kLocked) << why;
            lock.Close();
        }
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

TEST(OsFolders, PrivateFoldersAreMadeWithTheirParents) {
    zolvane_test::TempDir dir;
    const fs::path deep = dir.path() / "a" / L"\u503c" / "c";
    std::string why;
    ASSERT_TRUE(os::MakePrivateDirs(Utf8(deep), &why)) << why;
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_EQ(os::OthersCanAccess(Utf8(deep)), std::nullopt);
    EXPECT_TRUE(os::OnlyUserCanChange(Utf8(deep), &why)) << why;
    EXPECT_TRUE(os::MakePrivateDirs(Utf8(deep), &why)) << why;

    std::ofstream(dir.path() / "file") << "x";
    for (const std::string& bad :
         {std::string(), std::string("relative\\dir"), std::string("\\rooted\\without\\drive"),
          Utf8(dir.path() / "file"), Utf8(dir.path() / "file" / "under")}) {
        SCOPED_TRACE(bad);
        why.clear();
        EXPECT_FALSE(os::MakePrivateDirs(bad, &why));
        EXPECT_FALSE(why.empty());
    }
}

TEST(OsFolders, UserFoldersAreTheKnownFoldersOfTheProfile) {
    // The system sets these variables from the same known folders for every process.
    std::string why;
    EXPECT_EQ(os::UserConfigDir(&why), os::GetEnv("APPDATA").value_or("?") + "\\zolvane") << why;
    EXPECT_EQ(os::UserStateDir(&why), os::GetEnv("LOCALAPPDATA").value_or("?") + "\\zolvane")
        << why;
}

// The help names the folders by the variables Windows sets; expanded, they are the folders read.
TEST(OsFolders, TheNamesForTheHelpLeadToTheFoldersRead) {
    for (const auto& [name, dir] : {std::pair{os::UserConfigDirName(), &os::UserConfigDir},
                                    std::pair{os::UserStateDirName(), &os::UserStateDir}}) {
        SCOPED_TRACE(name.path);
        EXPECT_TRUE(name.movedBy.empty());
        // "%NAME%\\rest", as cmd expands it.
        ASSERT_EQ(name.path[0], '%');
        const std::size_t end = name.path.find('%', 1);
        ASSERT_NE(end, std::string::npos);
        const std::optional<std::string> value = os::GetEnv(name.path.substr(1, end - 1).c_str());
        ASSERT_TRUE(value.has_value());
        std::string why;
        EXPECT_EQ(*value + name.path.substr(end + 1), dir(&why)) << why;
    }
}

// Text goes to a file or pipe in the ANSI code page: the program's own UTF-8 converted, the
// user's ANSI names as they are.
TEST(OsTerminal, TextForAPipeIsInTheAnsiCodePage) {
    if (GetACP() != 936) GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 936";
    const struct {
        std::string text;
        os::TextForm form;
        std::string bytes;
    } cases[] = {
        {"\xE6\x89\xBE\xE4\xB8\x8D\xE5\x88\xB0\n", os::TextForm::kUtf8,
         "\xD5\xD2\xB2\xBB\xB5\xBD\n"},                                   // 找不到
        {"\xD5\xD2 \xB2\xBB", os::TextForm::kAnsi, "\xD5\xD2 \xB2\xBB"},  // 找 不
        {"\xED\x95\x9C", os::TextForm::kUtf8, "?"},                       // 한: not in 936
        {"", os::TextForm::kUtf8, ""},
    };
    for (const auto& c : cases) {
        int fds[2];
        ASSERT_EQ(_pipe(fds, 256, _O_BINARY), 0);
        std::FILE* out = _fdopen(fds[1], "wb");
        ASSERT_NE(out, nullptr);
        EXPECT_TRUE(os::WriteText(out, c.text, c.form));
        std::fclose(out);
        std::string got(64, '\0');
        const int n = _read(fds[0], got.data(), static_cast<unsigned>(got.size()));
        _close(fds[0]);
        got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        EXPECT_EQ(got, c.bytes) << c.text;
    }
}

TEST(OsPaths, NamesAndEnvironment) {
    const struct {
        const char* path;
        const char* base;
    } bases[] = {{"C:\\a\\b\\c.jpg", "c.jpg"},
                 {"C:/a/b/c.jpg", "c.jpg"},
                 {"c.jpg", "c.jpg"},
                 {"C:c.jpg", "c.jpg"},
                 {"\\\\host\\share\\c", "c"}};
    for (const auto& c : bases) EXPECT_STREQ(os::BaseName(c.path), c.base) << c.path;
    if (GetACP() == 936) {
        // The second byte of this character of code page 936 is '\'.
        EXPECT_STREQ(os::BaseName("C:\\a\\\x81\x5C.txt"), "\x81\x5C.txt");
    }
    EXPECT_EQ(os::JoinPath("C:\\a", "b"), "C:\\a\\b");
    EXPECT_EQ(os::JoinPath("C:\\a\\", "b"), "C:\\a\\b");
    EXPECT_EQ(os::AbsolutePath("C:\\no\\such\\file"), "C:\\no\\such\\file");
    EXPECT_EQ(os::AbsolutePath("C:\\a\\..\\b"), "C:\\b");
    EXPECT_EQ(os::AbsolutePath("."), fs::current_path().string());

    zolvane_test::ScopedEnv set("ZOLVANE_OS_TEST", "\xE5\x80\xBC");  // 值
    EXPECT_EQ(os::GetEnv("ZOLVANE_OS_TEST"), std::optional<std::string>("\xE5\x80\xBC"));
    const std::string longer(1000, 'v');
    zolvane_test::ScopedEnv large("ZOLVANE_OS_TEST", longer);
    EXPECT_EQ(os::GetEnv("ZOLVANE_OS_TEST"), std::optional<std::string>(longer));
    zolvane_test::ScopedEnv unset("ZOLVANE_OS_TEST", std::nullopt);
    EXPECT_EQ(os::GetEnv("ZOLVANE_OS_TEST"), std::nullopt);
}

TEST(OsTerminal, APipeAndTheNullDeviceAreNoTerminals) {
    int fds[2];
    ASSERT_EQ(_pipe(fds, 256, _O_BINARY), 0);
    std::FILE* out = _fdopen(fds[1], "w");
    ASSERT_NE(out, nullptr);
    EXPECT_FALSE(os::IsTerminal(out));
    std::fclose(out);
    _close(fds[0]);
    std::FILE* null = std::fopen("NUL", "w");
    ASSERT_NE(null, nullptr);
    EXPECT_FALSE(os::IsTerminal(null));
    std::fclose(null);
}

// The machine's settings key: read only when no one but the administrators (here, with
// Keeper::kUser, also the user) can change it, judged by the key's owner and access list.
TEST(OsSettingsKey, ReadOnlyWhenOnlyTheKeeperCanChangeIt) {
    const struct {
        const char* name;
        const wchar_t* trustee;  // null: the key as it is made; else an entry for this account
        DWORD rights;
        const wchar_t* owner;
        os::KeyRead result;
        const char* why;  // in *err when skipped
    } cases[] = {
        {"as made", nullptr, 0, nullptr, os::KeyRead::kRead, ""},
        {"users read", L"BU", KEY_READ, L"BA", os::KeyRead::kRead, ""},
        {"everyone reads", L"WD", KEY_READ, L"BA", os::KeyRead::kRead, ""},
        {"the system's", L"BU", KEY_READ, L"SY", os::KeyRead::kRead, ""},
        {"users set values", L"BU", KEY_SET_VALUE, L"BA", os::KeyRead::kSkipped,
         "others than the administrators can change it (BUILTIN\\Users:(W))"},
        {"users make subkeys", L"BU", KEY_CREATE_SUB_KEY, L"BA", os::KeyRead::kSkipped,
         "Users:(W)"},
        {"everyone changes its list", L"WD", WRITE_DAC, L"BA", os::KeyRead::kSkipped,
         "Everyone:(W)"},
        {"everyone anything", L"WD", KEY_ALL_ACCESS, L"BA", os::KeyRead::kSkipped, "Everyone:(RW)"},
        // Its owner may change its access list whatever the list says.
        {"the users'", L"BU", KEY_READ, L"BU", os::KeyRead::kSkipped,
         "it belongs to BUILTIN\\Users, not to the administrators or the system"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zolvane_test::TempKey key;
        key.SetString("record_host", "records.example.com");
        if (c.trustee != nullptr) key.Allow(c.trustee, c.rights, c.owner);
        std::vector<os::KeyValue> values;
        std::string why;
        EXPECT_EQ(os::ReadSettingsKey(key.name(), os::Keeper::kUser, &values, &why), c.result)
            << why;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        if (c.result == os::KeyRead::kRead) {
            ASSERT_EQ(values.size(), 1u);
            EXPECT_EQ(values[0].name, "record_host");
            EXPECT_EQ(values[0].text, "records.example.com");
        } else {
            EXPECT_TRUE(values.empty());
        }
    }

    std::vector<os::KeyValue> values;
    std::string why;
    EXPECT_EQ(
        os::ReadSettingsKey("HKCU\\Software\\ZolvaneNoSuchKey", os::Keeper::kUser, &values, &why),
        os::KeyRead::kMissing);
    EXPECT_EQ(os::ReadSettingsKey("HKCR\\Zolvane", os::Keeper::kUser, &values, &why),
              os::KeyRead::kSkipped);
    EXPECT_NE(why.find("HKLM or HKCU"), std::string::npos) << why;
    EXPECT_EQ(os::SystemSettingsKey(), "HKLM\\SOFTWARE\\Zolvane");
}

// Each value as text: strings as they are (UTF-8), expandable ones expanded, a DWORD in decimal;
// any other type says what it is instead.
TEST(OsSettingsKey, ValuesAsText) {
    zolvane_test::TempKey key;
    zolvane_test::ScopedEnv folder("ZOLVANE_TEST_FOLDER", "C:\\\u8bbe\u7f6e");
    key.SetString("record_host", "records.example.com");
    key.SetString("ca_file", "%ZOLVANE_TEST_FOLDER%\\ca.pem", REG_EXPAND_SZ);
    key.SetString("\u503c", "\u4e2d\u6587");
    key.SetDword("upload_threads", 3);
    key.SetBinary("upload_rate_limit");
    key.SetString("client_id", "");
    std::vector<os::KeyValue> values;
    std::string why;
    ASSERT_EQ(os::ReadSettingsKey(key.name(), os::Keeper::kUser, &values, &why), os::KeyRead::kRead)
        << why;
    const struct {
        const char* name;
        const char* text;
        const char* problem;
    } expected[] = {
        {"record_host", "records.example.com", ""},
        {"ca_file", "C:\\\u8bbe\u7f6e\\ca.pem", ""},
        {"\u503c", "\u4e2d\u6587", ""},
        {"upload_threads", "3", ""},
        {"upload_rate_limit", "", "it is of type REG_BINARY, not a string"},
        {"client_id", "", ""},
    };
    ASSERT_EQ(values.size(), std::size(expected));
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        const auto found = std::find_if(values.begin(), values.end(),
                                        [&](const os::KeyValue& v) { return v.name == e.name; });
        ASSERT_NE(found, values.end());
        EXPECT_EQ(found->text, e.text);
        EXPECT_EQ(found->problem, e.problem);
    }
}

}  // namespace
