#include "token/upload_token.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>

#include "sandbox/sandbox.h"
#include "token/cipher.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path TempDir(const std::string& name) {
    fs::path dir = fs::temp_directory_path() / ("zolvane-" + name + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// One sandbox for the suite; every test points the client's settings at it and clears faults.
class UploadTokenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new fs::path(TempDir("token-test"));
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
        fs::create_directories(*dir_ / "xdg");
        setenv("XDG_CONFIG_HOME", (*dir_ / "xdg").c_str(), 1);
        unsetenv("ZOLVANE_CONFIG");
        unsetenv("ZOLVANE_UPLOAD_URL");
        setenv("ZOLVANE_RECORD_HOST", box_->record_host().c_str(), 1);
        setenv("ZOLVANE_CLIENT_ID", box_->client_id().c_str(), 1);
        setenv("ZOLVANE_PARAM_KEY", box_->param_key().c_str(), 1);
        setenv("ZOLVANE_CA_FILE", box_->ca_file().c_str(), 1);
        box_->SetRecordFault({});
    }
    void TearDown() override {
        box_->SetRecordFault({});
        std::setlocale(LC_ALL, "C");
    }
    static sandbox::RecordFault Answer(int status, std::string contentType, std::string body) {
        sandbox::RecordFault fault;
        fault.enabled = true;
        fault.status = status;
        fault.content_type = std::move(contentType);
        fault.body = std::move(body);
        return fault;
    }

    static inline fs::path* dir_ = nullptr;
    static inline sandbox::Sandbox* box_ = nullptr;
};

std::string LocalStamp(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    char buffer[16];
    std::strftime(buffer, sizeof buffer, "%H%M%S", &local);
    return buffer;
}

TEST_F(UploadTokenTest, FetchesATokenAndSendsWhatTheRecordServerExpects) {
    size_t before = box_->RecordRequests().size();
    std::time_t start = std::time(nullptr);
    ReplyObject reply = GetUploadToken(12345);
    std::time_t end = std::time(nullptr);

    ASSERT_TRUE(reply.contains("data")) << reply.dump();
    ASSERT_TRUE(reply["data"].contains("token"));
    EXPECT_TRUE(reply["data"]["token"].is_string());
    EXPECT_FALSE(reply["data"]["token"].get<std::string>().empty());

    auto seen = box_->RecordRequests();
    ASSERT_EQ(seen.size(), before + 1);
    const sandbox::SeenRequest& r = seen.back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/record/api/upload-file/getUploadToken");
    EXPECT_EQ(r.body, "");
    auto header = [&](const std::string& name) {
        auto it = r.headers.find(name);
        return it == r.headers.end() ? std::string("<absent>") : it->second;
    };
    EXPECT_EQ(header("content-length"), "0");
    EXPECT_EQ(header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(header("user-agent"), "WinHttpClient");
    EXPECT_EQ(header("accept"), "<absent>");

    ASSERT_EQ(r.query.size(), 3u);
    EXPECT_EQ(r.query.at("uuid"), box_->client_id());
    const std::string& params = r.query.at("params");
    EXPECT_EQ(params.size(), 64u);
    EXPECT_EQ(params.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(AesDecryptHex(box_->param_key(), params.c_str()), "{\"parkingLotId\":12345}");

    std::set<std::string> stamps;
    for (std::time_t t = start; t <= end; ++t) stamps.insert(LocalStamp(t));
    EXPECT_TRUE(stamps.count(r.query.at("random"))) << r.query.at("random");

    // The URL is exactly the pieces with nothing between them.
    EXPECT_EQ(r.target.size() + std::string("https://").size() + box_->record_host().size(),
              158u + box_->record_host().size());
}

TEST_F(UploadTokenTest, ParameterTextForOtherIds) {
    const struct {
        int id;
        const char* text;
    } cases[] = {{0, "{\"parkingLotId\":0}"},
                 {-7, "{\"parkingLotId\":-7}"},
                 {2147483647, "{\"parkingLotId\":2147483647}"}};
    for (const auto& c : cases) {
        GetUploadToken(c.id);
        auto seen = box_->RecordRequests();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(AesDecryptHex(box_->param_key(), seen.back().query.at("params").c_str()), c.text);
    }
}

TEST_F(UploadTokenTest, RepliesBecomeObjectsFallbackOrEmpty) {
    const ReplyObject fallback = {{"null", "10000"}};
    const ReplyObject empty = ReplyObject::object();
    const struct {
        int status;
        const char* contentType;
        std::string body;
        ReplyObject expected;
    } cases[] = {
        {200, "application/json", "{\"data\":{\"token\":\"t0k\"}}", {{"data", {{"token", "t0k"}}}}},
        {500,
         "application/json",
         "{\"code\":500,\"msg\":\"boom\"}",
         {{"code", 500}, {"msg", "boom"}}},
        {500, "text/plain", "Internal error", fallback},
        {200, "application/json", "", fallback},
        {200, "text/html", "<html><body>Bad gateway</body></html>", fallback},
        {200, "application/json", "[1,2,3]", empty},
        {200, "application/json", "\"a string\"", empty},
        {200, "application/json", "42", empty},
        {200, "application/json", "null", empty},
        {200, "application/json", "{\"data\":{}}", {{"data", ReplyObject::object()}}},
        {200, "application/json", "{\"data\":[1]}", {{"data", {1}}}},
        {200,
         "application/json",
         std::string(R"({"data":{"token":"x"}})") + '\0' + "garbage",
         {{"data", {{"token", "x"}}}}},
    };
    for (const auto& c : cases) {
        box_->SetRecordFault(Answer(c.status, c.contentType, c.body));
        EXPECT_EQ(GetUploadToken(12345), c.expected) << c.status << " " << c.body;
    }
}

TEST_F(UploadTokenTest, NoResponseGivesAnEmptyObject) {
    // A port that refuses connections.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);
    close(fd);
    setenv("ZOLVANE_RECORD_HOST", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
    EXPECT_EQ(GetUploadToken(12345), ReplyObject::object());
}

TEST_F(UploadTokenTest, StalledServerFailsAfterThreeAttempts) {
    sandbox::RecordFault stall;
    stall.enabled = true;
    stall.delay = 60s;
    box_->SetRecordFault(stall);
    size_t before = box_->RecordRequests().size();
    auto start = std::chrono::steady_clock::now();
    ReplyObject reply = GetUploadToken(12345);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("stalled record server: gave up after %.2f s\n", seconds);
    EXPECT_EQ(reply, ReplyObject::object());
    EXPECT_EQ(box_->RecordRequests().size(), before + 3);
    EXPECT_LT(seconds, 30.0);
}

TEST_F(UploadTokenTest, UntrustedOrDowngradedPeersGiveNoReply) {
    // Another sandbox has another authority, which our ca_file does not trust.
    sandbox::Options options;
    options.data_dir = (*dir_ / "stranger").string();
    sandbox::Sandbox stranger(options);
    std::string err;
    ASSERT_TRUE(stranger.Start(&err)) << err;
    setenv("ZOLVANE_RECORD_HOST", stranger.record_host().c_str(), 1);
    EXPECT_EQ(GetUploadToken(12345), ReplyObject::object());
    EXPECT_TRUE(stranger.RecordRequests().empty());

    setenv("ZOLVANE_RECORD_HOST", box_->record_host().c_str(), 1);
    sandbox::RecordFault redirect;
    redirect.enabled = true;
    redirect.redirect_to =
        "http://" + box_->record_host() + "/record/api/upload-file/getUploadToken";
    box_->SetRecordFault(redirect);
    EXPECT_EQ(GetUploadToken(12345), ReplyObject::object());
}

TEST_F(UploadTokenTest, NonAsciiRepliesReachTheReaderDecodedOnce) {
    const std::string body = "{\"data\":{\"token\":\"\xe4\xbb\xa4\xe7\x89\x8c\"}}";  // 令牌
    const ReplyObject expected = {{"data", {{"token", "\xe4\xbb\xa4\xe7\x89\x8c"}}}};
    const struct {
        const char* locale;
        const char* contentType;
    } cases[] = {
        {"C.UTF-8", "application/json;charset=UTF-8"},
        {"C.UTF-8", "application/json"},
        {"C.UTF-8", "application/json; charset=utf8"},
        {"zh_CN.GBK", "application/json;charset=UTF-8"},
        {"zh_CN.GBK", "application/json; CHARSET=utf-8"},
    };
    for (const auto& c : cases) {
        ASSERT_NE(std::setlocale(LC_ALL, c.locale), nullptr) << c.locale;
        box_->SetRecordFault(Answer(200, c.contentType, body));
        EXPECT_EQ(GetUploadToken(12345), expected) << c.locale << " " << c.contentType;
    }
}

TEST_F(UploadTokenTest, MissingSettingMakesNoRequest) {
    unsetenv("ZOLVANE_PARAM_KEY");
    size_t before = box_->RecordRequests().size();
    testing::internal::CaptureStderr();
    ReplyObject reply = GetUploadToken(12345);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(reply, ReplyObject::object());
    EXPECT_EQ(box_->RecordRequests().size(), before);
    EXPECT_NE(err.find("param_key"), std::string::npos) << err;
}

}  // namespace
