// zolvane-cli run as a process against an in-process sandbox: exit statuses, output contracts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "sandbox/sandbox.h"
#include "tests/run_process.h"

namespace {

namespace fs = std::filesystem;

class CliTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ =
            new fs::path(fs::temp_directory_path() / ("zolvane-cli-" + std::to_string(getpid())));
        fs::remove_all(*dir_);
        fs::create_directories(*dir_ / "xdg");
        sandbox::Options options;
        options.data_dir = (*dir_ / "sandbox").string();
        box_ = new sandbox::Sandbox(options);
        std::string err;
        ASSERT_TRUE(box_->Start(&err)) << err;
    }
    static void TearDownTestSuite() {
        delete box_;
        box_ = nullptr;
        fs::remove_all(*dir_);
        delete dir_;
    }
    void SetUp() override {
        ASSERT_NE(box_, nullptr);
        setenv("XDG_CONFIG_HOME", (*dir_ / "xdg").c_str(), 1);
        unsetenv("ZOLVANE_CONFIG");
        setenv("ZOLVANE_RECORD_HOST", box_->record_host().c_str(), 1);
        setenv("ZOLVANE_CLIENT_ID", box_->client_id().c_str(), 1);
        setenv("ZOLVANE_PARAM_KEY", box_->param_key().c_str(), 1);
        setenv("ZOLVANE_UPLOAD_URL", box_->upload_url().c_str(), 1);
        setenv("ZOLVANE_CA_FILE", box_->ca_file().c_str(), 1);
        box_->SetRecordFault({});
        box_->SetStorageFault({});
    }
    static ProcessResult Cli(const std::vector<std::string>& args) {
        return RunProcess(ProgramPath("zolvane-cli"), args);
    }
    static std::string MakeFile(const std::string& name, const std::string& content) {
        fs::path p = *dir_ / name;
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
    static sandbox::RecordFault Body(std::string body) {
        sandbox::RecordFault fault;
        fault.enabled = true;
        fault.content_type = "application/json";
        fault.body = std::move(body);
        return fault;
    }

    static inline fs::path* dir_ = nullptr;
    static inline sandbox::Sandbox* box_ = nullptr;
};

TEST_F(CliTest, TokenPrintsTheReplyAsOneLine) {
    ProcessResult r = Cli({"token"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
    auto reply = nlohmann::json::parse(r.out);
    EXPECT_TRUE(reply["data"]["token"].is_string());

    r = Cli({"token", "--lot", "-3"});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(CliTest, TokenWithoutATokenInTheReply) {
    const struct {
        std::string body;
        bool noReplyMessage;
    } cases[] = {
        {"{\"data\":{}}", false}, {"{\"data\":{\"token\":7}}", false},
        {"{\"code\":1}", true},   {"", true},
        {"<html></html>", true},
    };
    for (const auto& c : cases) {
        box_->SetRecordFault(Body(c.body));
        ProcessResult r = Cli({"token"});
        EXPECT_EQ(r.status, 1) << c.body;
        EXPECT_EQ(r.err.find("服务器无返回值") != std::string::npos, c.noReplyMessage)
            << c.body << ": " << r.err;
    }
}

TEST_F(CliTest, UsageAndSettingErrors) {
    const std::vector<std::string> usage[] = {
        {},
        {"fetch"},
        {"token", "extra"},
        {"token", "--lot"},
        {"token", "--lot", "abc"},
        {"token", "--lot", "99999999999"},
        {"token", "--verbose"},
        {"upload", "onlykey"},
        {"upload", "k", "f", "g"},
    };
    for (const auto& args : usage) {
        ProcessResult r = Cli(args);
        EXPECT_EQ(r.status, 64) << (args.empty() ? "(none)" : args[0]);
        EXPECT_NE(r.err.find("usage:"), std::string::npos);
    }
    EXPECT_EQ(Cli({"--help"}).status, 0);
    ProcessResult version = Cli({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.out.find("1.0.0.1"), std::string::npos);

    unsetenv("ZOLVANE_CLIENT_ID");
    for (const auto& args : {std::vector<std::string>{"token"}, {"upload", "k", "/dev/null"}}) {
        ProcessResult r = Cli(args);
        EXPECT_EQ(r.status, 3) << args[0];
        EXPECT_NE(r.err.find("client_id"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(box_->param_key()), std::string::npos);
    }
}

TEST_F(CliTest, UploadStoresTheFileAndPrintsTheSuccessLine) {
    std::string file = MakeFile("photo.jpg", std::string("\xff\xd8\xff\xe0 jpeg bytes\0tail", 20));
    std::string key = "cli/" + std::to_string(getpid()) + "/photo.jpg";
    ProcessResult r = Cli({"upload", key, file});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "Upload File " + file + " To " + key + ": success.\n");
    // Standard error is not a terminal here: no progress line.
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
    std::string stored;
    ASSERT_TRUE(box_->ReadObject(key, &stored));
    EXPECT_EQ(stored, std::string("\xff\xd8\xff\xe0 jpeg bytes\0tail", 20));
}

TEST_F(CliTest, FailedUploadPrintsTheReport) {
    std::string missing = (*dir_ / "no-such-file.jpg").string();
    ProcessResult r = Cli({"upload", "k/missing", missing});
    EXPECT_EQ(r.status, 2);
    const std::string head = "Upload File " + missing + " To k/missing: error.\n\nerror code: ";
    EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
    EXPECT_NE(r.out.find("response header:\n"), std::string::npos);
    EXPECT_NE(r.out.find("response body:\n"), std::string::npos);
    EXPECT_EQ(r.out.substr(r.out.size() - 3), "\n\n\n");

    sandbox::StorageFault fault;
    fault.enabled = true;
    fault.status = 599;
    fault.error = "sandbox says no";
    box_->SetStorageFault(fault);
    std::string file = MakeFile("small.txt", "hello");
    r = Cli({"upload", "k/small", file});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("error code: 599, message: sandbox says no\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("response body:\n{\"error\":\"sandbox says no\"}"), std::string::npos)
        << r.out;
}

TEST_F(CliTest, UploadWithoutTokenStopsBeforeStorage) {
    box_->SetRecordFault(Body("{\"data\":{}}"));
    int before = box_->StorageRequestCount();
    ProcessResult r = Cli({"upload", "k", MakeFile("x.txt", "x")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("服务器无返回值"), std::string::npos);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(box_->StorageRequestCount(), before);
}

}  // namespace
