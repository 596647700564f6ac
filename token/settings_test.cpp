#include "token/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char* const kVariables[] = {"ZOLVANE_RECORD_HOST",    "ZOLVANE_CLIENT_ID",
                                  "ZOLVANE_PARAM_KEY",      "ZOLVANE_UPLOAD_URL",
                                  "ZOLVANE_CA_FILE",        "ZOLVANE_CONFIG",
                                  "ZOLVANE_UPLOAD_THREADS", "ZOLVANE_RESUMABLE_THRESHOLD"};
const char* const kGoodKey = "0123456789abcdef";

// Each test starts with no settings at all: an empty XDG config folder and no variables.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("zolvane-settings-" + std::to_string(getpid()));
        fs::create_directories(dir_ / "zolvane");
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
    fs::path dir_;
};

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
        const char* value;
        const char* named;
    };
    const Case cases[] = {
        {"ZOLVANE_RECORD_HOST", "https://records.example.com", "record_host"},
        {"ZOLVANE_RECORD_HOST", "records.example.com/path", "record_host"},
        {"ZOLVANE_RECORD_HOST", "user@records.example.com", "record_host"},
        {"ZOLVANE_RECORD_HOST", "records.example.com:0", "record_host"},
        {"ZOLVANE_RECORD_HOST", "records.example.com:99999", "record_host"},
        {"ZOLVANE_RECORD_HOST", "evil.com?x=", "record_host"},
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
        setenv(c.variable, c.value, 1);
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
    const char* hosts[] = {"records.example.com", "127.0.0.1:8443", "localhost", "a-b.c"};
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

}  // namespace
