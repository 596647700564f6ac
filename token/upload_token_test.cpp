#include "token/upload_token.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <set>
#include <string>

#include "tests/test_support.h"
#include "token/cipher_test_support.h"

namespace {

using namespace std::chrono_literals;
using zolvane_test::SandboxSettings;
using zolvane_test::ScopedEnv;
using zolvane_test::ScopedLocale;

// Every test points the client's settings at the suite's sandbox.
class UploadTokenTest : public zolvane_test::SandboxSuite {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SandboxSuite::SetUp());
        settings_.emplace(server());
    }
    static sandbox::RecordFault Answer(int status, std::string contentType, std::string body) {
        sandbox::RecordFault fault;
        fault.enabled = true;
        fault.status = status;
        fault.content_type = std::move(contentType);
        fault.body = std::move(body);
        return fault;
    }

    std::optional<SandboxSettings> settings_;
};

std::string LocalStamp(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    char buffer[16];
    std::strftime(buffer, sizeof buffer, "%H%M%S", &local);
    return buffer;
}

TEST_F(UploadTokenTest, FetchesATokenAndSendsWhatTheRecordServerExpects) {
    size_t before = server().RecordRequests().size();
    std::time_t start = std::time(nullptr);
    ReplyObject reply = GetUploadToken(12345);
    std::time_t end = std::time(nullptr);

    ASSERT_TRUE(reply.contains("data")) << reply.dump();
    ASSERT_TRUE(reply["data"].contains("token"));
    EXPECT_TRUE(reply["data"]["token"].is_string());
    EXPECT_FALSE(reply["data"]["token"].get<std::string>().empty());

    auto seen = server().RecordRequests();
    ASSERT_EQ(seen.size(), before + 1);
    const sandbox::SeenRequest& r = seen.back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/record/api/upload-file/getUploadToken");
    EXPECT_EQ(r.body, "");
    auto header = [&](const std::string& name) { return zolvane_test::SeenHeader(r, name); };
    EXPECT_EQ(header("content-length"), "0");
    EXPECT_EQ(header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(header("user-agent"), "WinHttpClient");
    EXPECT_EQ(header("accept"), "<absent>");

    ASSERT_EQ(r.query.size(), 3u);
    EXPECT_EQ(r.query.at("uuid"), server().client_id());
    const std::string& params = r.query.at("params");
    EXPECT_EQ(params.size(), 64u);
    EXPECT_EQ(params.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(AesDecryptHex(server().param_key(), params.c_str()), "{\"parkingLotId\":12345}");

    std::set<std::string> stamps;
    for (std::time_t t = start; t <= end; ++t) stamps.insert(LocalStamp(t));
    EXPECT_TRUE(stamps.count(r.query.at("random"))) << r.query.at("random");

    // The URL is exactly the pieces with nothing between them.
    EXPECT_EQ(r.target.size() + std::string("https://").size() + server().record_host().size(),
              158u + server().record_host().size());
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
        auto seen = server().RecordRequests();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(AesDecryptHex(server().param_key(), seen.back().query.at("params").c_str()),
                  c.text);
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
        // Nesting no reply needs is an unreadable reply: nothing later walks it.
        {200, "application/json",
         R"({"code":0,"data":{"token":"t"},"x":)" + std::string(60000, '[') +
             std::string(60000, ']') + "}",
         fallback},
        {200,
         "application/json",
         std::string(R"({"data":{"token":"x"}})") + '\0' + "garbage",
         {{"data", {{"token", "x"}}}}},
    };
    for (const auto& c : cases) {
        server().SetRecordFault(Answer(c.status, c.contentType, c.body));
        // Compared without printing on success: a deep value must not be walked recursively.
        const ReplyObject reply = GetUploadToken(12345);
        EXPECT_TRUE(reply == c.expected) << c.status << " " << c.body.substr(0, 80);
    }
}

TEST_F(UploadTokenTest, NoResponseGivesAnEmptyObject) {
    ScopedEnv host("ZOLVANE_RECORD_HOST", zolvane_test::RefusedRecordHost());
    ASSERT_FALSE(HasFailure()) << "no port to refuse the connection";
    EXPECT_EQ(GetUploadToken(12345), ReplyObject::object());
}

TEST_F(UploadTokenTest, StalledServerFailsAfterThreeAttempts) {
    sandbox::RecordFault stall;
    stall.enabled = true;
    stall.delay = 60s;
    server().SetRecordFault(stall);
    size_t before = server().RecordRequests().size();
    auto start = std::chrono::steady_clock::now();
    ReplyObject reply = GetUploadToken(12345);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("stalled record server: gave up after %.2f s\n", seconds);
    EXPECT_EQ(reply, ReplyObject::object());
    EXPECT_EQ(server().RecordRequests().size(), before + 3);
    EXPECT_LT(seconds, 30.0);
}

TEST_F(UploadTokenTest, UntrustedOrDowngradedPeersGiveNoReply) {
    {
        // Another sandbox has another authority, which our ca_file does not trust.
        zolvane_test::RunningSandbox stranger = zolvane_test::StartSandbox();
        ASSERT_TRUE(stranger.server);
        ScopedEnv host("ZOLVANE_RECORD_HOST", stranger.server->record_host());
        EXPECT_EQ(GetUploadToken(12345), ReplyObject::object());
        EXPECT_TRUE(stranger.server->RecordRequests().empty());
    }

    sandbox::RecordFault redirect;
    redirect.enabled = true;
    redirect.redirect_to =
        "http://" + server().record_host() + "/record/api/upload-file/getUploadToken";
    server().SetRecordFault(redirect);
    EXPECT_EQ(GetUploadToken(12345), ReplyObject::object());
}

TEST_F(UploadTokenTest, NonAsciiRepliesReachTheReaderDecodedOnce) {
    const std::string utf8 = "{\"data\":{\"token\":\"\xe4\xbb\xa4\xe7\x89\x8c\"}}";  // 令牌
    const std::string gbk = "{\"data\":{\"token\":\"\xc1\xee\xc5\xc6\"}}";
    const std::string big5 = "{\"data\":{\"token\":\"\xa5\x4f\xb5\x50\"}}";
    // 한 has no place in GBK.
    const std::string hangul = "{\"data\":{\"token\":\"\xed\x95\x9c\"}}";
    const ReplyObject expected = {{"data", {{"token", "\xe4\xbb\xa4\xe7\x89\x8c"}}}};
    const struct {
        const char* locale;
        const char* contentType;
        const std::string& body;
        ReplyObject expected;
    } cases[] = {
        {"C.UTF-8", "application/json;charset=UTF-8", utf8, expected},
        {"C.UTF-8", "application/json", utf8, expected},
        {"C.UTF-8", "application/json; charset=utf8", utf8, expected},
        {"zh_CN.GBK", "application/json;charset=UTF-8", utf8, expected},
        {"zh_CN.GBK", "application/json; CHARSET=utf-8", utf8, expected},
        {"zh_CN.GBK", "application/json;charset=GBK", gbk, expected},
        {"C.UTF-8", "application/json;charset=GBK", gbk, expected},
        {"C.UTF-8", "application/json; charset=gb2312", gbk, expected},
        {"zh_CN.GBK", "application/json", gbk, expected},
        {"C.UTF-8", "application/json; charset=Big5", big5, expected},
        {"zh_CN.GBK", "application/json; charset=BIG5", big5, expected},
        {"zh_CN.GBK",
         "application/json;charset=UTF-8",
         hangul,
         {{"data", {{"token", "\xed\x95\x9c"}}}}},
    };
    for (const auto& c : cases) {
        ScopedLocale locale(c.locale);
        ASSERT_TRUE(locale.ok()) << c.locale;
        server().SetRecordFault(Answer(200, c.contentType, c.body));
        EXPECT_EQ(GetUploadToken(12345), c.expected) << c.locale << " " << c.contentType;
    }
}

// The reason of a failure is precise enough to act on, and goes to the caller.
TEST_F(UploadTokenTest, FailureReasons) {
    std::string why;
    {
        ScopedEnv host("ZOLVANE_RECORD_HOST", zolvane_test::RefusedRecordHost());
        EXPECT_EQ(GetUploadToken(12345, &why), ReplyObject::object());
        EXPECT_EQ(why.rfind("the record server gave no response: connection refused after 3 "
                            "attempts",
                            0),
                  0u)
            << why;
    }
    {
        zolvane_test::RunningSandbox stranger = zolvane_test::StartSandbox();
        ASSERT_TRUE(stranger.server);
        ScopedEnv host("ZOLVANE_RECORD_HOST", stranger.server->record_host());
        EXPECT_EQ(GetUploadToken(12345, &why), ReplyObject::object());
        EXPECT_NE(why.find("TLS verification failed after 3 attempts"), std::string::npos) << why;
    }
    server().SetRecordFault(Answer(200, "application/json", std::string(100, '[')));
    EXPECT_EQ(GetUploadToken(12345, &why), ReplyObject({{"null", "10000"}}));
    EXPECT_NE(why.find("nests deeper than 64 levels"), std::string::npos) << why;

    server().SetRecordFault(Answer(200, "application/json", "{\"data\":{\"token\":\"t\"}}"));
    GetUploadToken(12345, &why);
    EXPECT_EQ(why, "");
}

TEST_F(UploadTokenTest, MissingSettingMakesNoRequest) {
    ScopedEnv key("ZOLVANE_PARAM_KEY", std::nullopt);
    size_t before = server().RecordRequests().size();
    // The reason goes to the caller, never straight to standard error.
    testing::internal::CaptureStderr();
    std::string why;
    ReplyObject reply = GetUploadToken(12345, &why);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(reply, ReplyObject::object());
    EXPECT_EQ(server().RecordRequests().size(), before);
    EXPECT_NE(why.find("param_key"), std::string::npos) << why;
}

// Only a string under data.token is a token; every other reply is as useless as none, and says
// why in one line, with the server's own code and message but never what else it holds.
TEST(TokenOfTest, TakesOnlyAStringUnderDataToken) {
    const char* const noToken = "the record server's answer holds no usable token";
    const char* const noData = "the record server's answer has no data";
    const struct {
        const char* reply;
        bool found;
        const char* token;
        std::string why;  // when none is found
    } cases[] = {
        {R"({"code":0,"data":{"token":"ak:sign:policy"}})", true, "ak:sign:policy", ""},
        {R"({"data":{"token":""}})", true, "", ""},
        {R"({"code":0,"data":{}})", false, "", noToken},
        {R"({"code":0,"data":"token"})", false, "", noToken},
        {R"({"code":0,"data":["token"]})", false, "", noToken},
        {R"({"code":0,"data":{"token":12345}})", false, "", noToken},
        {R"({"code":0,"data":{"token":null}})", false, "", noToken},
        {R"({"token":"ak:sign:policy"})", false, "", noData},
        {R"({"null":"10000"})", false, "", noData},
        {"{}", false, "", noData},
        {R"({"code":500,"message":"lot unknown"})", false, "",
         std::string(noData) + " (code 500): lot unknown"},
        {R"({"code":"500","message":7})", false, "", noData},
    };
    for (const auto& c : cases) {
        std::string token = "untouched";
        const ReplyObject reply = ReplyObject::parse(c.reply);
        EXPECT_EQ(TokenOf(reply, &token), c.found) << c.reply;
        EXPECT_EQ(token, c.found ? c.token : "untouched") << c.reply;
        if (!c.found) {
            EXPECT_EQ(WhyNoToken(reply), c.why) << c.reply;
        }
    }
}

}  // namespace
