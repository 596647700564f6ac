// The machine's settings key on Windows as the reader layers it: the lowest source, used only when
// no one but the administrators can change it, its failures naming the key and the value. The
// tests name a key of their own under HKCU, kept by the user (config_files.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/os.h"
#include "settings/config_files.h"
#include "settings/settings.h"
#include "tests/temp_key_windows.h"
#include "tests/test_base.h"

namespace {

using zolvane_test::ScopedEnv;
using zolvane_test::TempKey;
using zolvane_test::Utf8;

const char* const kGoodKey = "0123456789abcdef";

// Nothing but the test's key, the user's file in a folder of the test's own, and the variables
// each case sets.
class SettingsKeyTest : public ::testing::Test {
protected:
    ConfigFiles Files() const {
        return ConfigFiles{"", os::Keeper::kUser, Utf8(dir_.path() / "zolvane.conf"), key_.name()};
    }
    void WriteUserConfig(const std::string& text) const {
        std::ofstream(dir_.path() / "zolvane.conf", std::ios::binary) << text;
    }
    zolvane_test::HermeticSettings hermetic_;
    zolvane_test::TempDir dir_;
    TempKey key_;
};

// Each setting comes from the highest source that gives it; the key is the lowest.
TEST_F(SettingsKeyTest, KeyUserFileNamedFileAndVariablesInRisingPrecedence) {
    const std::filesystem::path named = dir_.path() / "named.conf";
    const struct {
        const char* key;  // upload_rate_limit in each source; null: the source says nothing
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
        // An empty value is unset, as an empty variable is.
        {"", nullptr, nullptr, nullptr, 0},
    };
    auto line = [](const char* rate) {
        return rate == nullptr ? std::string("# nothing\n")
                               : std::string("upload_rate_limit = ") + rate + "\n";
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(line(c.key) + line(c.user) + line(c.named) + line(c.variable));
        TempKey key;
        if (c.key != nullptr) key.SetString("upload_rate_limit", c.key);
        ConfigFiles files = Files();
        files.systemKey = key.name();
        WriteUserConfig(line(c.user));
        std::ofstream(named, std::ios::binary) << line(c.named);
        ScopedEnv config("ZOLVANE_CONFIG", Utf8(named));
        ScopedEnv variable("ZOLVANE_UPLOAD_RATE_LIMIT",
                           c.variable ? std::optional<std::string>(c.variable) : std::nullopt);
        Settings s;
        std::string err;
        std::vector<std::string> warnings;
        ASSERT_TRUE(ReadSettingsFrom(files, &s, &err, &warnings)) << err;
        EXPECT_EQ(s.upload_rate_limit, c.rate);
        EXPECT_TRUE(warnings.empty()) << warnings.front();
    }

    // What only the key gives stands beside what the others give; names in any case.
    key_.SetString("RECORD_HOST", "records.example.com");
    key_.SetString("client_id", "aaaaaaaaaaaaaaaaaaaa");
    key_.SetDword("upload_threads", 2);
    key_.SetString("upload_jobs", "8");
    WriteUserConfig("client_id = bbbbbbbbbbbbbbbbbbbb\n");
    ScopedEnv param("ZOLVANE_PARAM_KEY", kGoodKey);
    Settings s;
    std::string err;
    ASSERT_TRUE(ReadSettingsFrom(Files(), &s, &err, nullptr)) << err;
    EXPECT_EQ(s.record_host, "records.example.com");
    EXPECT_EQ(s.client_id, "bbbbbbbbbbbbbbbbbbbb");
    EXPECT_EQ(s.param_key, kGoodKey);
    EXPECT_EQ(s.upload_threads, 2);
    EXPECT_EQ(s.upload_jobs, 8);
}

// A key others can change is skipped with one warning naming it and why; the other sources are
// still read.
TEST_F(SettingsKeyTest, AKeyOthersCanChangeIsSkippedWithOneWarning) {
    key_.SetString("record_host", "planted.example.com");
    key_.SetString("upload_rate_limit", "1K");
    key_.Allow(L"BU", KEY_SET_VALUE);
    WriteUserConfig("client_id = bbbbbbbbbbbbbbbbbbbb\n");
    ScopedEnv host("ZOLVANE_RECORD_HOST", "records.example.com");
    Settings s;
    std::string err;
    std::vector<std::string> warnings;
    ASSERT_TRUE(ReadSettingsFrom(Files(), &s, &err, &warnings)) << err;
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "the machine-wide settings key " + key_.name() +
                               " is skipped: others than the administrators can change it "
                               "(BUILTIN\\Users:(W))");
    EXPECT_EQ(s.record_host, "records.example.com");
    EXPECT_EQ(s.client_id, "bbbbbbbbbbbbbbbbbbbb");
    EXPECT_EQ(s.upload_rate_limit, 0);
}

// What the key says is checked as a file's lines are; a failure names the key and the value,
// never what it holds.
TEST_F(SettingsKeyTest, WhatTheKeyHoldsIsCheckedAndFailuresNameIt) {
    const std::string secret = "0123456789abcde";  // one short: malformed
    const struct {
        const char* name;
        void (*arrange)(TempKey&, const std::string&);
        std::string detail;  // how it begins, after the key's name
        std::string brief;   // the whole brief, after 设置有误： and the key's name
    } cases[] = {
        {"a number out of range",
         [](TempKey& k, const std::string&) { k.SetString("upload_threads", "17"); },
         "\\upload_threads: setting upload_threads is malformed: expected a whole number from 1 to "
         "16",
         "\\upload_threads（a whole number from 1 to 16）"},
        {"a DWORD out of range",
         [](TempKey& k, const std::string&) { k.SetDword("upload_threads", 0); },
         "\\upload_threads: setting upload_threads is malformed",
         "\\upload_threads（a whole number from 1 to 16）"},
        {"a DWORD past the files at once",
         [](TempKey& k, const std::string&) { k.SetDword("upload_jobs", 65); },
         "\\upload_jobs: setting upload_jobs is malformed: expected a whole number from 1 to 64",
         "\\upload_jobs（a whole number from 1 to 64）"},
        {"no setting", [](TempKey& k, const std::string& v) { k.SetString("param_kye", v); },
         "\\param_kye is no setting: expected a value named record_host, client_id", "\\param_kye"},
        {"no string", [](TempKey& k, const std::string&) { k.SetBinary("upload_rate_limit"); },
         "\\upload_rate_limit cannot serve as setting upload_rate_limit: it is of type REG_BINARY",
         "\\upload_rate_limit（it is of type REG_BINARY, not a string）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempKey key;
        c.arrange(key, secret);
        ConfigFiles files = Files();
        files.systemKey = key.name();
        Settings s;
        SettingsError err;
        EXPECT_FALSE(ReadSettingsFrom(files, &s, &err, nullptr));
        EXPECT_EQ(err.detail.rfind(key.name() + c.detail, 0), 0u) << err.detail;
        EXPECT_EQ(err.brief, "设置有误：" + key.name() + c.brief);
        EXPECT_EQ(err.detail.find(secret), std::string::npos);
        EXPECT_EQ(err.brief.find(secret), std::string::npos);
    }
}

// The programs' own sources: the machine's key first, in the whole message and in the box's
// line for a missing setting.
TEST_F(SettingsKeyTest, MessagesNameTheMachinesKey) {
    ScopedEnv none("ZOLVANE_CONFIG", "NUL");
    EXPECT_EQ(ProgramConfigFiles().systemKey, "HKLM\\SOFTWARE\\Zolvane");
    EXPECT_EQ(SettingsSources().rfind("HKLM\\SOFTWARE\\Zolvane, ", 0), 0u) << SettingsSources();
    Settings s;
    SettingsError err;
    ASSERT_FALSE(LoadSettings(&s, &err));
    EXPECT_EQ(err.detail.rfind("setting record_host is missing; settings are read from "
                               "HKLM\\SOFTWARE\\Zolvane, ",
                               0),
              0u)
        << err.detail;
    EXPECT_EQ(err.brief.rfind("设置缺失：record_host（已查找 HKLM\\SOFTWARE\\Zolvane、", 0), 0u)
        << err.brief;
    EXPECT_TRUE(err.brief.ends_with("\\zolvane\\zolvane.conf 和变量 ZOLVANE_RECORD_HOST）"))
        << err.brief;
}

}  // namespace
