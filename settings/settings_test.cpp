#include "settings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "settings/config_files.h"

namespace {

namespace fs = std::filesystem;

const char* const kVariables[] = {"ZOLVANE_RECORD_HOST",       "ZOLVANE_CLIENT_ID",
                                  "ZOLVANE_PARAM_KEY",         "ZOLVANE_UPLOAD_URL",
                                  "ZOLVANE_CA_FILE",           "ZOLVANE_CONFIG",
                                  "ZOLVANE_UPLOAD_THREADS",    "ZOLVANE_RESUMABLE_THRESHOLD",
                                  "ZOLVANE_UPLOAD_RATE_LIMIT", "ZOLVANE_UPLOAD_JOBS"};
const char* const kGoodKey = "0123456789abcdef";

// Each test starts with no settings at all: an empty XDG config folder and no variables.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("zolvane-settings-" + std::to_string(getpid()));
        fs::create_directories(dir_ / "zolvane");
        // Whatever the umask: the machine's file below is trusted only when no one else can
        // write to a folder above it.
        fs::permissions(dir_, fs::perms::owner_all);
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        for (const char* v : kVariables) unsetenv(v);
    }
    void TearDown() override {
        for (const char* v : kVariables) unsetenv(v);
        fs::remove_all(dir_);
    }
    void WriteUserConfig(const std::string& text) {
        std::ofstream(dir_ / "zolvane" / "zolvane.conf") << text;
    }
    void SetGoodEnvironment() {
        for (const char* v : kVariables) unsetenv(v);
        setenv("ZOLVANE_RECORD_HOST", "records.example.com", 1);
        setenv("ZOLVANE_CLIENT_ID", "0123456789abcdef0123", 1);
        setenv("ZOLVANE_PARAM_KEY", kGoodKey, 1);
    }
    // The machine's file as the tests have it: in a folder of its own, 0755, and a user's path
    // of the user's config file.
    ConfigFiles Files(os::Keeper keeper) {
        fs::create_directories(SystemDir());
        fs::permissions(SystemDir(), fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
        return ConfigFiles{SystemFile().string(), keeper,
                           (dir_ / "zolvane" / "zolvane.conf").string()};
    }
    fs::path SystemDir() const { return dir_ / "etc"; }
    fs::path SystemFile() const { return SystemDir() / "zolvane.conf"; }
    // No warning when `why` is empty; else the one warning that the machine's file was skipped
    // for `why`.
    void ExpectSkipped(const std::vector<std::string>& warnings, const std::string& why) const {
        if (why.empty()) {
            EXPECT_TRUE(warnings.empty()) << warnings.front();
            return;
        }
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0],
                  "the system config file " + SystemFile().string() + " is skipped: " + why);
    }
    void WriteSystemConfig(const std::string& text, unsigned mode) {
        std::ofstream(SystemFile()) << text;
        ASSERT_EQ(::chmod(SystemFile().c_str(), mode), 0);
    }
    fs::path dir_;
};

// Root can make a file root's; any other user stands in for root with the files it makes, under
// the same rule.
const os::Keeper kTrustedKeeper = ::geteuid() == 0 ? os::Keeper::kAdministrator : os::Keeper::kUser;

TEST_F(SettingsTest, RisingPrecedenceUserFileNamedFileEnvironment) {
    WriteUserConfig(
        "# comment\n"
        "record_host = user.example.com\n"
        "client_id = aaaaaaaaaaaaaaaaaaaa\n"
        "param_key = userkeyuserkey12\n");
    fs::path named = dir_ / "named.conf";
    std::ofstream(named) << "client_id=bbbbbbbbbbbbbbbbbbbb\n\n  param_key =  namedkeynamedkey  \n";
    setenv("ZOLVANE_CONFIG", named.c_str(), 1);
    setenv("ZOLVANE_PARAM_KEY", kGoodKey, 1);

    Settings s;
    std::string err;
    ASSERT_TRUE(LoadSettings(&s, &err)) << err;
    EXPECT_EQ(s.record_host, "user.example.com");
    EXPECT_EQ(s.client_id, "bbbbbbbbbbbbbbbbbbbb");
    EXPECT_EQ(s.param_key, kGoodKey);
    EXPECT_EQ(s.upload_url, "");  // the storage client's zone decides
    EXPECT_EQ(s.ca_file, "");
}

// The machine's file is the lowest source: each setting comes from the highest that gives it.
TEST_F(SettingsTest, MachineUserNamedFileAndVariablesInRisingPrecedence) {
    const fs::path named = dir_ / "named.conf";
    const struct {
        const char* system;  // upload_rate_limit in each source; null: the source says nothing
        const char* user;
        const char* named;
        const char* variable;
        std::int64_t rate;
    } cases[] = {
        {nullptr, nullptr, nullptr, nullptr, 0},
        {"1K", nullptr, nullptr, nullptr, 1 << 10},
        {"1K", "2K", nullptr, nullptr, 2 << 10},
        {"1K", "2K", "3K", nullptr, 3 << 10},
        {"1K", "2K", "3K", "4K", 4 << 10},
        {"1K", nullptr, "3K", nullptr, 3 << 10},
        {"1K", nullptr, nullptr, "4K", 4 << 10},
        {nullptr, "2K", nullptr, "4K", 4 << 10},
        {"1K", "2K", nullptr, "4K", 4 << 10},
    };
    auto line = [](const char* rate) {
        return rate == nullptr ? std::string("# nothing\n")
                               : std::string("upload_rate_limit = ") + rate + "\n";
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(line(c.system) + line(c.user) + line(c.named) + line(c.variable));
        SetGoodEnvironment();
        const ConfigFiles files = Files(kTrustedKeeper);
        WriteSystemConfig(line(c.system), 0644);
        WriteUserConfig(line(c.user));
        std::ofstream(named) << line(c.named);
        setenv("ZOLVANE_CONFIG", named.c_str(), 1);
        if (c.variable != nullptr) setenv("ZOLVANE_UPLOAD_RATE_LIMIT", c.variable, 1);
        Settings s;
        std::string err;
        std::vector<std::string> warnings;
        ASSERT_TRUE(ReadSettingsFrom(files, &s, &err, &warnings)) << err;
        EXPECT_EQ(s.upload_rate_limit, c.rate);
        EXPECT_TRUE(warnings.empty()) << warnings.front();
    }

    // What only the machine's file gives stands beside what the others give.
    for (const char* v : kVariables) unsetenv(v);
    const ConfigFiles files = Files(kTrustedKeeper);
    WriteSystemConfig("record_host = records.example.com\nclient_id = aaaaaaaaaaaaaaaaaaaa\n",
                      0644);
    WriteUserConfig("client_id = bbbbbbbbbbbbbbbbbbbb\n");
    setenv("ZOLVANE_PARAM_KEY", kGoodKey, 1);
    Settings s;
    std::string err;
    ASSERT_TRUE(ReadSettingsFrom(files, &s, &err, nullptr)) << err;
    EXPECT_EQ(s.record_host, "records.example.com");
    EXPECT_EQ(s.client_id, "bbbbbbbbbbbbbbbbbbbb");
    EXPECT_EQ(s.param_key, kGoodKey);
}

// The machine's file counts only when root alone can change it; else one warning says why, and
// the file is skipped while the other sources are still read.
TEST_F(SettingsTest, AMachineFileOthersCanChangeIsSkippedWithOneWarning) {
    const bool root = ::geteuid() == 0;
    // Another user's file: root makes one; any other user's own file is not root's.
    const std::string otherUser = root ? "12345" : std::to_string(::geteuid());
    struct Case {
        const char* name;
        unsigned mode;        // of the file
        unsigned folderMode;  // of the folder it is in
        bool otherOwner;      // the file belongs to a user other than its keeper
        bool used;
        std::string warning;  // after "is skipped: "; empty: none
    };
    const std::string folder = SystemDir().string();
    const Case cases[] = {
        {"root's, 0644", 0644, 0755, false, true, ""},
        {"root's, 0640 (the operators' group reads)", 0640, 0755, false, true, ""},
        {"root's, 0600", 0600, 0755, false, true, ""},
        {"the group can write", 0664, 0755, false, false,
         "group or others can write to it (mode 0664)"},
        {"others can write", 0646, 0755, false, false,
         "group or others can write to it (mode 0646)"},
        {"the group can write to its folder", 0644, 0775, false, false,
         "group or others can write to its folder " + folder + " (mode 0775)"},
        {"another user's", 0644, 0755, true, false,
         "it belongs to user id " + otherUser + ", not root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* v : kVariables) unsetenv(v);
        const ConfigFiles files = Files(c.otherOwner ? os::Keeper::kAdministrator : kTrustedKeeper);
        WriteSystemConfig("upload_rate_limit = 1M\nrecord_host = records.example.com\n", c.mode);
        ASSERT_EQ(::chmod(SystemDir().c_str(), c.folderMode), 0);
        if (c.otherOwner && root) {
            ASSERT_EQ(::chown(SystemFile().c_str(), 12345, 12345), 0);
        }
        WriteUserConfig("client_id = bbbbbbbbbbbbbbbbbbbb\n");
        Settings s;
        std::string err;
        std::vector<std::string> warnings;
        ASSERT_TRUE(ReadSettingsFrom(files, &s, &err, &warnings)) << err;
        EXPECT_EQ(s.upload_rate_limit, c.used ? 1 << 20 : 0);
        EXPECT_EQ(s.record_host, c.used ? "records.example.com" : "");
        EXPECT_EQ(s.client_id, "bbbbbbbbbbbbbbbbbbbb");
        ExpectSkipped(warnings, c.warning);
        fs::remove(SystemFile());
    }
}

// What else can stand at the machine's file: nothing (no word of it), the empty device, a link
// (followed, and judged by where it leads), or what no one can read as settings.
TEST_F(SettingsTest, WhatStandsAtTheMachinesFile) {
    const fs::path elsewhere = dir_ / "shared";  // a folder the links lead into
    const fs::path target = elsewhere / "zolvane.conf";
    struct Case {
        const char* name;
        std::function<void()> make;  // at SystemFile(); the file elsewhere holds the setting
        bool used;
        std::string warning;  // after "is skipped: "; empty: none
    };
    auto writable = [&](unsigned folderMode, unsigned fileMode) {
        return [=, this] {
            ASSERT_EQ(::chmod(target.c_str(), fileMode), 0);
            ASSERT_EQ(::chmod(elsewhere.c_str(), folderMode), 0);
            fs::create_symlink(target, SystemFile());
        };
    };
    std::vector<Case> cases = {
        {"missing", [] {}, false, ""},
        {"the empty device", [this] { fs::create_symlink("/dev/null", SystemFile()); }, false, ""},
        {"a link to a file root alone can change", writable(0755, 0644), true, ""},
        {"a link into a folder others can write to", writable(0777, 0644), false,
         "group or others can write to its folder " + elsewhere.string() + " (mode 0777)"},
        {"a link to a file others can write to", writable(0755, 0666), false,
         "group or others can write to its target " + target.string() + " (mode 0666)"},
        {"a folder",
         [this] {
             fs::create_directory(SystemFile());
             ASSERT_EQ(::chmod(SystemFile().c_str(), 0755), 0);
         },
         false, "it is a directory"},
    };
    // Root reads what it may not.
    if (::geteuid() != 0) {
        cases.push_back({"a file this user may not read",
                         [this] { WriteSystemConfig("upload_rate_limit = 1M\n", 0); }, false,
                         "Permission denied"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* v : kVariables) unsetenv(v);
        const ConfigFiles files = Files(kTrustedKeeper);
        fs::create_directories(elsewhere);
        std::ofstream(target) << "upload_rate_limit = 1M\n";
        c.make();
        Settings s;
        std::string err;
        std::vector<std::string> warnings;
        ASSERT_TRUE(ReadSettingsFrom(files, &s, &err, &warnings)) << err;
        EXPECT_EQ(s.upload_rate_limit, c.used ? 1 << 20 : 0);
        ExpectSkipped(warnings, c.warning);
        fs::remove_all(SystemFile());
        fs::remove_all(elsewhere);
    }

    // What it says is checked as any file's, naming the file it is in.
    const ConfigFiles files = Files(kTrustedKeeper);
    WriteSystemConfig("record_hots = typo.example.com\n", 0644);
    Settings s;
    std::string err;
    EXPECT_FALSE(ReadSettingsFrom(files, &s, &err, nullptr));
    EXPECT_NE(err.find(SystemFile().string() + ":1"), std::string::npos) << err;
}

// The machine's file is meant to be read by a group (0640 root:operators): only others reading
// the parameter key there is worth a warning, whose fix keeps the group.
TEST_F(SettingsTest, WarnsOfAParameterKeyInTheMachinesFileOthersCanRead) {
    const struct {
        const char* text;
        unsigned mode;
        const char* warning;  // empty: none
    } cases[] = {
        {"param_key = 0123456789abcdef\n", 0640, ""},
        {"param_key = 0123456789abcdef\n", 0600, ""},
        {"param_key = 0123456789abcdef\n", 0644,
         "holds param_key and others can read it (mode 0644)"},
        {"param_key = 0123456789abcdef\n", 0604,
         "holds param_key and others can read it (mode 0604)"},
        {"record_host = records.example.com\n", 0644, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        for (const char* v : kVariables) unsetenv(v);
        const ConfigFiles files = Files(kTrustedKeeper);
        WriteSystemConfig(c.text, c.mode);
        Settings s;
        std::string err;
        std::vector<std::string> warnings;
        ASSERT_TRUE(ReadSettingsFrom(files, &s, &err, &warnings)) << err;
        if (*c.warning == '\0') {
            EXPECT_TRUE(warnings.empty()) << warnings.front();
            continue;
        }
        EXPECT_EQ(s.param_key, "0123456789abcdef");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0], "the system config file " + SystemFile().string() + " " +
                                   c.warning + "; run: chmod 640 " + SystemFile().string() +
                                   ", and chgrp it to the group of those who upload");
    }
}

// The usual way to say "no file": the empty device, read as an empty file. Other devices are
// still no file of settings.
TEST_F(SettingsTest, TheEmptyDeviceIsAnEmptyConfigFile) {
    const fs::path link = dir_ / "none.conf";
    fs::create_symlink("/dev/null", link);
    const struct {
        std::string path;
        bool accepted;
    } cases[] = {
        {"/dev/null", true},
        {link.string(), true},
        {"/dev/zero", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        SetGoodEnvironment();
        WriteUserConfig("upload_threads = 7\n");
        setenv("ZOLVANE_CONFIG", c.path.c_str(), 1);
        Settings s;
        std::string err;
        std::vector<std::string> warnings;
        EXPECT_EQ(LoadSettings(&s, &err, &warnings), c.accepted) << err;
        if (c.accepted) {
            EXPECT_EQ(s.upload_threads, 7);
            EXPECT_TRUE(warnings.empty()) << warnings.front();
        } else {
            EXPECT_NE(err.find("ZOLVANE_CONFIG"), std::string::npos) << err;
            EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;
        }
    }
    WriteUserConfig("");
}

TEST_F(SettingsTest, MissingTokenSettingIsNamedAndStorageSettingsStillRead) {
    setenv("ZOLVANE_RECORD_HOST", "records.example.com", 1);
    setenv("ZOLVANE_CLIENT_ID", "0123456789abcdef0123", 1);
    Settings s;
    std::string err;
    EXPECT_FALSE(LoadSettings(&s, &err));
    EXPECT_NE(err.find("param_key is missing"), std::string::npos) << err;
    EXPECT_NE(err.find("ZOLVANE_CONFIG"), std::string::npos) << err;

    err.clear();
    EXPECT_TRUE(ReadSettings(&s, &err)) << err;
    EXPECT_EQ(s.upload_url, "");  // the storage client's zone decides
}

TEST_F(SettingsTest, MalformedValuesAreRejectedWithoutEchoingThem) {
    struct Case {
        const char* variable;
        std::string value;
        const char* named;
    };
    const Case cases[] = {
        {"ZOLVANE_RECORD_HOST", "https://records.example.com", "record_host"},
        {"ZOLVANE_RECORD_HOST", "records.example.com/path", "record_host"},
        {"ZOLVANE_RECORD_HOST", "user@records.example.com", "record_host"},
        {"ZOLVANE_RECORD_HOST", "records.example.com:0", "record_host"},
        {"ZOLVANE_RECORD_HOST", "records.example.com:99999", "record_host"},
        {"ZOLVANE_RECORD_HOST", "evil.com?x=", "record_host"},
        // Host names as a resolver takes them.
        {"ZOLVANE_RECORD_HOST", "records..example.com", "record_host"},
        {"ZOLVANE_RECORD_HOST", "records.example.com.", "record_host"},
        {"ZOLVANE_RECORD_HOST", ".example.com", "record_host"},
        {"ZOLVANE_RECORD_HOST", "-records.example.com", "record_host"},
        {"ZOLVANE_RECORD_HOST", "records-.example.com:443", "record_host"},
        {"ZOLVANE_RECORD_HOST", "records.-example.com", "record_host"},
        {"ZOLVANE_RECORD_HOST", "records.example-", "record_host"},
        {"ZOLVANE_RECORD_HOST", std::string(64, 'a') + ".example.com", "record_host"},
        {"ZOLVANE_RECORD_HOST", "a_b.example.com", "record_host"},
        {"ZOLVANE_UPLOAD_URL", "https://up..example.com/", "upload_url"},
        {"ZOLVANE_UPLOAD_URL", "https://-up.example.com", "upload_url"},
        {"ZOLVANE_UPLOAD_URL", "https://" + std::string(64, 'u') + ".example.com", "upload_url"},
        {"ZOLVANE_CLIENT_ID", "0123456789ABCDEF0123", "client_id"},
        {"ZOLVANE_CLIENT_ID", "0123456789abcdef012", "client_id"},
        {"ZOLVANE_PARAM_KEY", "0123456789abcde", "param_key"},
        {"ZOLVANE_PARAM_KEY", "0123456789abcdef0", "param_key"},
        {"ZOLVANE_PARAM_KEY", "0123456789abc\xe4\xb8\xad", "param_key"},
        {"ZOLVANE_UPLOAD_URL", "http://up.example.com", "upload_url"},
        {"ZOLVANE_UPLOAD_URL", "https://up.example.com/a b", "upload_url"},
        {"ZOLVANE_CA_FILE", "/nonexistent/ca.pem", "ca_file"},
    };
    for (const auto& c : cases) {
        SetGoodEnvironment();
        setenv(c.variable, c.value.c_str(), 1);
        Settings s;
        std::string err;
        EXPECT_FALSE(LoadSettings(&s, &err)) << c.variable << "=" << c.value;
        EXPECT_NE(err.find(c.named), std::string::npos) << err;
        if (std::string(c.named) == "param_key") {
            EXPECT_EQ(err.find(c.value), std::string::npos) << "the key must never be echoed";
        }
    }
}

TEST_F(SettingsTest, AcceptedForms) {
    const std::string longest = std::string(63, 'a') + "." + std::string(63, 'b');
    const char* hosts[] = {
        "records.example.com", "127.0.0.1:8443", "localhost", "a-b.c", "xn--fiqs8s.example", "0.a",
        longest.c_str()};
    for (const char* host : hosts) {
        SetGoodEnvironment();
        setenv("ZOLVANE_RECORD_HOST", host, 1);
        setenv("ZOLVANE_UPLOAD_URL", "https://127.0.0.1:9443", 1);
        Settings s;
        std::string err;
        EXPECT_TRUE(LoadSettings(&s, &err)) << host << ": " << err;
        EXPECT_EQ(s.record_host, host);
    }
}

TEST_F(SettingsTest, BadConfigFiles) {
    SetGoodEnvironment();
    setenv("ZOLVANE_CONFIG", (dir_ / "absent.conf").c_str(), 1);
    Settings s;
    std::string err;
    EXPECT_FALSE(LoadSettings(&s, &err));
    EXPECT_NE(err.find("absent.conf"), std::string::npos) << err;

    unsetenv("ZOLVANE_CONFIG");
    WriteUserConfig("record_hots = typo.example.com\n");
    EXPECT_FALSE(LoadSettings(&s, &err));
    EXPECT_NE(err.find("zolvane.conf:1"), std::string::npos) << err;
}

// Notepad on Windows saves with CR LF and, in its "UTF-8 with BOM" choice and before Windows 10
// 1903 always, a byte-order mark before the first line.
TEST_F(SettingsTest, AFileSavedByNotepadReads) {
    for (const char* first : {"# 记录服务器\r\n", ""}) {
        WriteUserConfig(std::string("\xEF\xBB\xBF") + first +
                        "record_host = records.example.com\r\n"
                        "client_id = 0123456789abcdef0123\r\n"
                        "param_key = " + kGoodKey + "\r\n");
        Settings s;
        std::string err;
        ASSERT_TRUE(LoadSettings(&s, &err)) << (*first ? "comment first: " : "setting first: ")
                                            << err;
        EXPECT_EQ(s.record_host, "records.example.com");
        EXPECT_EQ(s.param_key, kGoodKey);
    }
}

// Notepad's "Unicode" saves UTF-16 with a byte-order mark: read as the text it holds, in either
// byte order; a file that only starts like one is refused as unreadable, not line by line.
TEST_F(SettingsTest, AFileSavedAsUtf16Reads) {
    const std::u16string text = u"\uFEFF# 记录服务器\r\n"
                                u"record_host = records.example.com\r\n"
                                u"client_id = 0123456789abcdef0123\r\n"
                                u"param_key = 0123456789abcdef\r\n";
    const auto bytes = [&](bool little) {
        std::string out;
        for (char16_t unit : text) {
            const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
            out += little ? low : high;
            out += little ? high : low;
        }
        return out;
    };
    for (bool little : {true, false}) {
        WriteUserConfig(bytes(little));
        Settings s;
        std::string err;
        ASSERT_TRUE(LoadSettings(&s, &err)) << (little ? "little-endian: " : "big-endian: ") << err;
        EXPECT_EQ(s.record_host, "records.example.com");
        EXPECT_EQ(s.param_key, kGoodKey);
    }

    WriteUserConfig(bytes(true) + "x");
    Settings s;
    SettingsError err;
    EXPECT_FALSE(LoadSettings(&s, &err));
    EXPECT_NE(err.detail.find("UTF-16"), std::string::npos) << err.detail;
    EXPECT_EQ(err.brief.rfind("设置文件无法读取：" + (dir_ / "zolvane" / "zolvane.conf").string(), 0),
              0u)
        << err.brief;
}

// Explorer's "Copy as path" puts a path in double quotes: those around a path are dropped, in a
// file and in a variable alike; a quote that is part of the name stays and names no file.
TEST_F(SettingsTest, QuotesAroundAPathAreDropped) {
    const fs::path bundle = dir_ / "bundle.pem";
    std::ofstream(bundle) << "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    const std::string quoted = "\"" + bundle.string() + "\"";
    const struct {
        const char* name;
        std::string line;      // in the user's file; empty: none
        std::string variable;  // ZOLVANE_CA_FILE; empty: unset
        bool accepted;
    } cases[] = {
        {"quoted in the file", "ca_file = " + quoted, "", true},
        {"quoted in the variable", "", quoted, true},
        {"quoted with blanks around", "ca_file =  " + quoted + " ", "", true},
        {"quote at the start only", "ca_file = \"" + bundle.string(), "", false},
        {"quote at the end only", "", bundle.string() + "\"", false},
        {"quote inside", "", "\"" + (dir_ / "bun\"dle.pem").string() + "\"", false},
        {"a lone quote", "", "\"", false},
    };
    for (const auto& c : cases) {
        SetGoodEnvironment();
        WriteUserConfig(c.line.empty() ? "" : c.line + "\n");
        if (!c.variable.empty()) setenv("ZOLVANE_CA_FILE", c.variable.c_str(), 1);
        Settings s;
        std::string err;
        EXPECT_EQ(LoadSettings(&s, &err), c.accepted) << c.name << ": " << err;
        if (c.accepted) {
            EXPECT_EQ(s.ca_file, bundle.string()) << c.name;
        }
    }
    WriteUserConfig("");

    SetGoodEnvironment();
    std::ofstream(dir_ / "named.conf") << "upload_threads = 7\n";
    setenv("ZOLVANE_CONFIG", ("\"" + (dir_ / "named.conf").string() + "\"").c_str(), 1);
    Settings s;
    std::string err;
    ASSERT_TRUE(LoadSettings(&s, &err)) << err;
    EXPECT_EQ(s.upload_threads, 7);
}

// The line a message box shows for each way settings fail: what is wrong and where, and never a
// value, as the whole message.
TEST_F(SettingsTest, EveryFailureHasOneLineForABox) {
    const std::string userFile = (dir_ / "zolvane" / "zolvane.conf").string();
    const fs::path named = dir_ / "named.conf";
    const std::string secret = "0123456789abcde";  // one short: malformed
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::string brief;  // how it begins
    } cases[] = {
        // Every place it was looked for, in rising precedence: the machine's file, the user's,
        // the one named, the variable.
        {"missing, no named file", [] { unsetenv("ZOLVANE_PARAM_KEY"); },
         "设置缺失：param_key（已查找 /etc/zolvane/zolvane.conf、" + userFile +
             " 和变量 ZOLVANE_PARAM_KEY）"},
        {"missing, a named file",
         [&] {
             unsetenv("ZOLVANE_RECORD_HOST");
             std::ofstream(named) << "# empty\n";
             setenv("ZOLVANE_CONFIG", named.c_str(), 1);
         },
         "设置缺失：record_host（已查找 /etc/zolvane/zolvane.conf、" + userFile + "、" +
             named.string() + " 和变量 ZOLVANE_RECORD_HOST）"},
        {"missing, the empty device named",
         [] {
             unsetenv("ZOLVANE_CLIENT_ID");
             setenv("ZOLVANE_CONFIG", "/dev/null", 1);
         },
         "设置缺失：client_id（已查找 /etc/zolvane/zolvane.conf、" + userFile +
             " 和变量 ZOLVANE_CLIENT_ID）"},
        {"malformed", [] { setenv("ZOLVANE_CLIENT_ID", "0123456789ABCDEF0123", 1); },
         "设置有误：client_id（20 lower-case hexadecimal characters）"},
        {"malformed key", [&] { setenv("ZOLVANE_PARAM_KEY", secret.c_str(), 1); },
         "设置有误：param_key（16 ASCII characters）"},
        {"no trust store",
         [&] { setenv("ZOLVANE_CA_FILE", (dir_ / "absent.pem").c_str(), 1); },
         "设置有误：ca_file（" + (dir_ / "absent.pem").string() + "："},
        {"unknown name in a line",
         [&] { WriteUserConfig("# fine\nparam_kye = " + secret + "\n"); },
         "设置文件有误：" + userFile + " 第 2 行"},
        {"named file missing",
         [&] { setenv("ZOLVANE_CONFIG", (dir_ / "absent.conf").c_str(), 1); },
         "设置文件无法读取：" + (dir_ / "absent.conf").string() + "（"},
    };
    for (const auto& c : cases) {
        SetGoodEnvironment();
        WriteUserConfig("");
        c.arrange();
        Settings s;
        SettingsError err;
        EXPECT_FALSE(LoadSettings(&s, &err)) << c.name;
        EXPECT_EQ(err.brief.rfind(c.brief, 0), 0u) << c.name << ": " << err.brief;
        EXPECT_EQ(err.brief.find('\n'), std::string::npos) << c.name;
        EXPECT_EQ(err.brief.find(secret), std::string::npos) << c.name;
        EXPECT_EQ(err.detail.find(secret), std::string::npos) << c.name;
        // The whole message, as the std::string form gives it.
        std::string detail;
        EXPECT_FALSE(LoadSettings(&s, &detail)) << c.name;
        EXPECT_EQ(detail, err.detail) << c.name;
    }
    WriteUserConfig("");
}

// A config file named by ZOLVANE_CONFIG that is no readable file is a settings error naming the
// variable, never a silently empty file (and a FIFO must not block the read).
TEST_F(SettingsTest, NamedConfigThatIsNoReadableFile) {
    const fs::path fifo = dir_ / "fifo.conf";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path locked = dir_ / "locked.conf";
    std::ofstream(locked) << "record_host = records.example.com\n";
    fs::permissions(locked, fs::perms::none);
    struct Case {
        fs::path path;
        const char* why;
    };
    std::vector<Case> cases = {
        {dir_, "directory"},
        {fifo, "not a regular file"},
        // Opens as a regular file, and fails at the first read.
        {"/proc/self/mem", "cannot be read to its end"},
    };
    // Root reads any file whatever its mode.
    if (geteuid() != 0) cases.push_back({locked, "Permission denied"});
    for (const Case& c : cases) {
        SetGoodEnvironment();
        setenv("ZOLVANE_CONFIG", c.path.c_str(), 1);
        Settings s;
        std::string err;
        EXPECT_FALSE(LoadSettings(&s, &err)) << c.path;
        EXPECT_NE(err.find("ZOLVANE_CONFIG"), std::string::npos) << err;
        EXPECT_NE(err.find(c.path.string()), std::string::npos) << err;
        EXPECT_NE(err.find(c.why), std::string::npos) << err;
    }

    // The user's own config file in the place of a file is no better.
    unsetenv("ZOLVANE_CONFIG");
    fs::create_directories(dir_ / "zolvane" / "zolvane.conf");
    Settings s;
    std::string err;
    EXPECT_FALSE(LoadSettings(&s, &err));
    EXPECT_NE(err.find("directory"), std::string::npos) << err;
}

TEST_F(SettingsTest, CaFileThatHoldsNoCertificate) {
    const fs::path empty = dir_ / "empty.pem";
    std::ofstream(empty).flush();
    const fs::path text = dir_ / "text.pem";
    std::ofstream(text) << "not a certificate\n";
    const fs::path key = dir_ / "key.pem";
    std::ofstream(key) << "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
    const fs::path fifo = dir_ / "fifo.pem";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        fs::path path;
        const char* why;
    } cases[] = {
        {dir_, "directory"},          {empty, "empty"},
        {text, "no PEM certificate"}, {key, "no PEM certificate"},
        {fifo, "not a regular file"}, {dir_ / "absent.pem", "No such file"},
    };
    for (const auto& c : cases) {
        SetGoodEnvironment();
        setenv("ZOLVANE_CA_FILE", c.path.c_str(), 1);
        Settings s;
        std::string err;
        EXPECT_FALSE(ReadSettings(&s, &err)) << c.path;
        EXPECT_NE(err.find("ca_file"), std::string::npos) << err;
        EXPECT_NE(err.find(c.path.string()), std::string::npos) << err;
        EXPECT_NE(err.find(c.why), std::string::npos) << err;
    }

    const fs::path bundle = dir_ / "bundle.pem";
    std::ofstream(bundle)
        << "# comment\n-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    SetGoodEnvironment();
    setenv("ZOLVANE_CA_FILE", bundle.c_str(), 1);
    Settings s;
    std::string err;
    EXPECT_TRUE(LoadSettings(&s, &err)) << err;
}

// Like ssh with its keys: a parameter key others can read or change is worth a warning, which
// goes to the caller (library code prints nothing).
TEST_F(SettingsTest, WarnsOfAParameterKeyOthersCanReach) {
    const fs::path named = dir_ / "named.conf";
    const struct {
        const char* text;
        fs::perms mode;
        const char* warning;  // empty: none
    } cases[] = {
        {"param_key = 0123456789abcdef\n", fs::perms::owner_read | fs::perms::owner_write, ""},
        {"param_key = 0123456789abcdef\n", fs::perms::owner_read, ""},
        {"param_key = 0123456789abcdef\n",
         fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
             fs::perms::others_read,
         "others can read it (mode 0644)"},
        {"param_key = 0123456789abcdef\n",
         fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
         "others can read it (mode 0640)"},
        {"param_key = 0123456789abcdef\n",
         fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write,
         "others can change it (mode 0602)"},
        {"record_host = records.example.com\n", fs::perms::all, ""},
    };
    for (const auto& c : cases) {
        SetGoodEnvironment();
        std::ofstream(named) << c.text;
        fs::permissions(named, c.mode);
        setenv("ZOLVANE_CONFIG", named.c_str(), 1);
        testing::internal::CaptureStderr();
        Settings s;
        std::string err;
        std::vector<std::string> warnings;
        EXPECT_TRUE(LoadSettings(&s, &err, &warnings)) << err;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        if (*c.warning == '\0') {
            EXPECT_TRUE(warnings.empty()) << warnings.front();
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u) << c.warning;
        EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find("chmod 600 " + named.string()), std::string::npos)
            << warnings[0];
        EXPECT_EQ(warnings[0].find("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(SettingsWarnings(), warnings);
    }
}

TEST_F(SettingsTest, ResumableUploadNumbers) {
    SetGoodEnvironment();
    Settings s;
    std::string err;
    ASSERT_TRUE(LoadSettings(&s, &err)) << err;
    EXPECT_EQ(s.upload_threads, 4);
    EXPECT_EQ(s.resumable_threshold, 8 << 20);

    WriteUserConfig("upload_threads = 16\nresumable_threshold = 4194304\n");
    ASSERT_TRUE(LoadSettings(&s, &err)) << err;
    EXPECT_EQ(s.upload_threads, 16);
    EXPECT_EQ(s.resumable_threshold, 4 << 20);
    setenv("ZOLVANE_UPLOAD_THREADS", "1", 1);
    setenv("ZOLVANE_RESUMABLE_THRESHOLD", "9223372036854775807", 1);
    ASSERT_TRUE(LoadSettings(&s, &err)) << err;
    EXPECT_EQ(s.upload_threads, 1);
    EXPECT_EQ(s.resumable_threshold, INT64_MAX);
    WriteUserConfig("");

    struct Case {
        const char* variable;
        const char* value;
        const char* named;
    };
    const Case cases[] = {
        {"ZOLVANE_UPLOAD_THREADS", "0", "upload_threads"},
        {"ZOLVANE_UPLOAD_THREADS", "17", "upload_threads"},
        {"ZOLVANE_UPLOAD_THREADS", "-1", "upload_threads"},
        {"ZOLVANE_UPLOAD_THREADS", "four", "upload_threads"},
        {"ZOLVANE_UPLOAD_THREADS", "4.0", "upload_threads"},
        {"ZOLVANE_RESUMABLE_THRESHOLD", "4194303", "resumable_threshold"},
        {"ZOLVANE_RESUMABLE_THRESHOLD", "8M", "resumable_threshold"},
        {"ZOLVANE_RESUMABLE_THRESHOLD", "9223372036854775808", "resumable_threshold"},
    };
    for (const auto& c : cases) {
        SetGoodEnvironment();
        setenv(c.variable, c.value, 1);
        EXPECT_FALSE(LoadSettings(&s, &err)) << c.variable << "=" << c.value;
        EXPECT_NE(err.find(c.named), std::string::npos) << err;
        // The upload reads the same settings, and fails the same way.
        EXPECT_FALSE(ReadSettings(&s, &err)) << c.variable << "=" << c.value;
        unsetenv(c.variable);
    }
    WriteUserConfig("upload_threads = 99\n");
    EXPECT_FALSE(LoadSettings(&s, &err));
    EXPECT_NE(err.find("upload_threads"), std::string::npos) << err;
}

// Files at once for a command of many files: a whole number from 1 to 64, the same from a file
// line and from the variable, the message in the words of the other whole-number settings.
TEST_F(SettingsTest, UploadJobsIsAWholeNumberFromOneTo64) {
    SetGoodEnvironment();
    Settings s;
    std::string err;
    ASSERT_TRUE(LoadSettings(&s, &err)) << err;
    EXPECT_EQ(s.upload_jobs, 4);

    struct Case {
        const char* text;
        std::optional<std::int64_t> jobs;  // none: malformed
    };
    const Case cases[] = {
        {"1", 1},
        {"9", 9},
        {"64", 64},
        {"064", 64},
        {" 8\t", 8},  // blanks around a value go, as for every setting
        {"0", std::nullopt},
        {"65", std::nullopt},
        {"x", std::nullopt},
        {"-1", std::nullopt},
        {"+4", std::nullopt},
        {"4.0", std::nullopt},
        {"6 4", std::nullopt},
        {"4K", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        for (const bool inFile : {true, false}) {
            SetGoodEnvironment();
            WriteUserConfig(inFile ? std::string("upload_jobs = ") + c.text + "\n" : "");
            if (!inFile) setenv("ZOLVANE_UPLOAD_JOBS", c.text, 1);
            EXPECT_EQ(LoadSettings(&s, &err), c.jobs.has_value()) << (inFile ? "file" : "variable");
            if (c.jobs) {
                EXPECT_EQ(s.upload_jobs, *c.jobs);
                continue;
            }
            EXPECT_NE(err.find("setting upload_jobs is malformed: expected a whole number from 1 "
                               "to 64; settings are read from "),
                      std::string::npos)
                << err;
            // The upload reads the same settings, and fails the same way.
            EXPECT_FALSE(ReadSettings(&s, &err));
        }
    }
    WriteUserConfig("");
}

// The rate form, as a config file line and as the variable give it: values trimmed as every
// setting's are, then digits with an optional K or M in either case.
TEST_F(SettingsTest, UploadRateLimitForms) {
    constexpr std::int64_t kK = 1024;
    constexpr std::int64_t kM = 1024 * 1024;
    struct Case {
        const char* text;
        std::optional<std::int64_t> rate;  // none: malformed
    };
    const Case cases[] = {
        {"", 0},
        {"0", 0},
        {"0M", 0},
        {"1", 1},
        {"1024", 1024},
        {"007", 7},
        {"512K", 512 * kK},
        {"512k", 512 * kK},
        {"8M", 8 * kM},
        {"8m", 8 * kM},
        {" 8M\t", 8 * kM},  // blanks around a value go, as for every setting
        {"9223372036854775807", INT64_MAX},
        {"9007199254740991K", 9007199254740991 * kK},
        {"8796093022207M", 8796093022207 * kM},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"1.5M", std::nullopt},
        {"8MB", std::nullopt},
        {"8MiB", std::nullopt},
        {"8KM", std::nullopt},
        {"8 M", std::nullopt},
        {"1G", std::nullopt},
        {"0x10", std::nullopt},
        {"K", std::nullopt},
        {"m", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"9007199254740992K", std::nullopt},  // 2^63 with the suffix
        {"8796093022208M", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        for (const bool inFile : {true, false}) {
            SetGoodEnvironment();
            WriteUserConfig(inFile ? std::string("upload_rate_limit = ") + c.text + "\n" : "");
            if (!inFile) setenv("ZOLVANE_UPLOAD_RATE_LIMIT", c.text, 1);
            Settings s;
            std::string err;
            const bool read = LoadSettings(&s, &err);
            EXPECT_EQ(read, c.rate.has_value()) << (inFile ? "file" : "variable");
            if (c.rate) {
                EXPECT_EQ(s.upload_rate_limit, *c.rate);
            } else {
                EXPECT_NE(err.find("setting upload_rate_limit is malformed: expected a whole "
                                   "number of bytes per second, optionally followed by K or M"),
                          std::string::npos)
                    << err;
            }
        }
    }
    WriteUserConfig("");
}

TEST_F(SettingsTest, UploadRateLimitTakesTheLastSourceThatGivesIt) {
    SetGoodEnvironment();
    Settings s;
    std::string err;
    ASSERT_TRUE(LoadSettings(&s, &err)) << err;
    EXPECT_EQ(s.upload_rate_limit, 0);

    WriteUserConfig("upload_rate_limit = 1M\n");
    const fs::path named = dir_ / "named.conf";
    std::ofstream(named) << "upload_rate_limit = 2M\n";
    setenv("ZOLVANE_CONFIG", named.c_str(), 1);
    setenv("ZOLVANE_UPLOAD_RATE_LIMIT", "3M", 1);
    const struct {
        const char* unset;  // before reading; null: nothing
        std::int64_t rate;
    } steps[] = {
        {nullptr, 3 << 20},
        {"ZOLVANE_UPLOAD_RATE_LIMIT", 2 << 20},
        {"ZOLVANE_CONFIG", 1 << 20},
    };
    for (const auto& step : steps) {
        if (step.unset != nullptr) unsetenv(step.unset);
        ASSERT_TRUE(LoadSettings(&s, &err)) << err;
        EXPECT_EQ(s.upload_rate_limit, step.rate) << (step.unset ? step.unset : "all set");
    }
    // 0 in a later source lifts an earlier limit; an empty variable, or one of blanks alone
    // (empty once trimmed, as every value is), counts as unset and lifts nothing.
    const struct {
        const char* variable;
        std::int64_t rate;
    } later[] = {
        {"0", 0},
        {"", 1 << 20},
        {" \t", 1 << 20},
    };
    for (const auto& c : later) {
        setenv("ZOLVANE_UPLOAD_RATE_LIMIT", c.variable, 1);
        ASSERT_TRUE(LoadSettings(&s, &err)) << err;
        EXPECT_EQ(s.upload_rate_limit, c.rate) << "'" << c.variable << "'";
    }
    WriteUserConfig("");
}

}  // namespace
