// CHttpsData::Post against the sandbox's record endpoint over real TLS on 127.0.0.1, with the
// sandbox's authority as the trust store.
#include "transport/https_data.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/test_support.h"

namespace {

using namespace std::chrono_literals;
using zolvane_test::HermeticSettings;
using zolvane_test::RecordUrl;
using zolvane_test::RunningSandbox;
using zolvane_test::ScopedEnv;
using zolvane_test::ScopedLocale;
using zolvane_test::SeenHeader;
using zolvane_test::StartSandbox;

constexpr const char* kPath = "/record/api/upload-file/getUploadToken";
constexpr const char* kQuery = "?uuid=0123456789abcdef0123&params=9F86D081884C7D65&random=093015";
const std::wstring kParams = L"{\"parkingLotId\":12345}";

class HttpsDataTest : public zolvane_test::SandboxSuite {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SandboxSuite::SetUp());
        settings_.emplace(server().ca_file());
    }

    static std::wstring Url(const std::string& pathAndQuery = std::string(kPath) + kQuery) {
        return RecordUrl(server().record_port(), pathAndQuery);
    }

    std::optional<HermeticSettings> settings_;
};

TEST_F(HttpsDataTest, PostsTheUrlAsItIsWithAnEmptyBody) {
    CHttpsData data(Url(), kParams);
    data.SetCaFile(server().ca_file());
    std::string response;
    ASSERT_EQ(data.Post(response), 1);
    EXPECT_FALSE(response.empty());

    const auto seen = NewRecordRequests();
    ASSERT_EQ(seen.size(), 1u);
    const sandbox::SeenRequest& request = seen[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, std::string(kPath) + kQuery);
    EXPECT_EQ(request.query.size(), 3u);
    EXPECT_EQ(request.query.at("params"), "9F86D081884C7D65");
    // The parameter text handed to the constructor is never sent.
    EXPECT_EQ(request.body, "");
    EXPECT_EQ(SeenHeader(request, "content-length"), "0");
    EXPECT_EQ(SeenHeader(request, "content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(SeenHeader(request, "user-agent"), "WinHttpClient");
    EXPECT_EQ(request.headers.count("accept"), 0u);
}

// Post may be called again; each call is an exchange of its own, and the text is replaced,
// never appended to.
TEST_F(HttpsDataTest, EachPostReplacesTheText) {
    sandbox::RecordFault fault;
    fault.enabled = true;
    fault.content_type = "text/plain";
    fault.body = "second";
    server().SetRecordFault(fault);
    CHttpsData data(Url(), kParams);
    data.SetCaFile(server().ca_file());
    std::string response = "left over";
    EXPECT_EQ(data.Post(response), 1);
    EXPECT_EQ(response, "second");
    EXPECT_EQ(data.Post(response), 1);
    EXPECT_EQ(response, "second");
    EXPECT_EQ(NewRecordRequests().size(), 2u);
}

struct AnswerCase {
    const char* name;
    const char* locale;
    int status;
    std::string contentType;
    std::vector<std::pair<std::string, std::string>> extraHeaders;
    std::string body;
    std::string text;  // what Post hands back, in the locale's code page
};

class HttpsDataAnswerTest : public HttpsDataTest, public testing::WithParamInterface<AnswerCase> {};

TEST_P(HttpsDataAnswerTest, AnyResponseGivesOneAndItsDecodedBody) {
    const AnswerCase& c = GetParam();
    ScopedLocale locale(c.locale);
    if (!locale.ok()) GTEST_SKIP() << "locale " << c.locale << " is not installed";
    sandbox::RecordFault fault;
    fault.enabled = true;
    fault.status = c.status;
    fault.content_type = c.contentType;
    fault.extra_headers = c.extraHeaders;
    fault.body = c.body;
    server().SetRecordFault(fault);

    CHttpsData data(Url(), kParams);
    data.SetCaFile(server().ca_file());
    std::string response = "stale";
    EXPECT_EQ(data.Post(response), 1);
    EXPECT_EQ(response, c.text);
    EXPECT_EQ(NewRecordRequests().size(), 1u);  // a response of any status is final
}

// "café 中 한" in UTF-8; in GBK é and 中 exist, 한 does not.
const std::string kMixedUtf8 = "caf\xC3\xA9 \xE4\xB8\xAD \xED\x95\x9C";
const std::string kMixedGbk = "caf\xA8\xA6 \xD6\xD0 ?";
// UTF-8 bytes that are also valid GBK, so the ANSI reading gives the same bytes back.
const std::string kCafeUtf8 = "caf\xC3\xA9";
const std::string kChineseGbk = "\xD6\xD0\xCE\xC4";
const std::string kJson = "{\"code\":0,\"data\":{\"token\":\"ak:sign:policy\"}}";

const AnswerCase kAnswerCases[] = {
    {"ok_json", "C.UTF-8", 200, "application/json;charset=UTF-8", {}, kJson, kJson},
    {"status_500_with_body", "C.UTF-8", 500, "text/plain", {}, "oops", "oops"},
    {"status_404_json", "C.UTF-8", 404, "application/json", {}, "{\"code\":404}", "{\"code\":404}"},
    {"empty_body", "C.UTF-8", 200, "application/json", {}, "", ""},
    {"empty_body_no_content_type", "C.UTF-8", 200, "", {}, "", ""},
    {"nul_in_body",
     "C.UTF-8",
     200,
     "text/plain",
     {},
     std::string("{\"a\":1}\0tail", 12),
     "{\"a\":1}"},
    {"utf8_locale_non_ascii",
     "C.UTF-8",
     200,
     "application/json; charset=UTF-8",
     {},
     kMixedUtf8,
     kMixedUtf8},
    {"gbk_json_charset",
     "zh_CN.GBK",
     200,
     "application/json; charset=UTF-8",
     {},
     kMixedUtf8,
     kMixedGbk},
    {"gbk_lower_case", "zh_CN.GBK", 200, "text/plain;charset=utf-8", {}, kMixedUtf8, kMixedGbk},
    {"gbk_mixed_case_key",
     "zh_CN.GBK",
     200,
     "text/plain; CHARSET=Utf-8",
     {},
     kMixedUtf8,
     kMixedGbk},
    {"gbk_quoted", "zh_CN.GBK", 200, "text/plain; charset=\"utf-8\"", {}, kCafeUtf8, kCafeUtf8},
    {"gbk_no_charset", "zh_CN.GBK", 200, "application/json", {}, kCafeUtf8, kCafeUtf8},
    {"gbk_no_content_type", "zh_CN.GBK", 200, "", {}, kChineseGbk, kChineseGbk},
    {"gbk_without_hyphen",
     "zh_CN.GBK",
     200,
     "text/plain; charset=utf8",
     {},
     kCafeUtf8,
     "caf\xA8\xA6"},
    {"gbk_declared_gbk",
     "zh_CN.GBK",
     200,
     "application/json; charset=GBK",
     {},
     kChineseGbk,
     kChineseGbk},
    {"utf8_locale_declared_gbk",
     "C.UTF-8",
     200,
     "application/json;charset=gbk",
     {},
     kChineseGbk,
     "\xE4\xB8\xAD\xE6\x96\x87"},
    {"utf8_locale_declared_big5",
     "C.UTF-8",
     200,
     "text/plain; charset=Big5",
     {},
     "\xA4\xA4\xA4\xE5",
     "\xE4\xB8\xAD\xE6\x96\x87"},
    {"utf8_locale_invalid_gbk_falls_back",
     "C.UTF-8",
     200,
     "text/plain; charset=GBK",
     {},
     "a\xFF",
     "a\xEF\xBF\xBD"},
    {"gbk_charset_in_another_header",
     "zh_CN.GBK",
     200,
     "text/plain",
     {{"X-Body-Info", "charset=utf-8"}},
     kMixedUtf8,
     kMixedGbk},
    {"gbk_invalid_utf8_falls_back",
     "zh_CN.GBK",
     200,
     "text/plain; charset=utf-8",
     {},
     kChineseGbk,
     kChineseGbk},
    {"gbk_error_status_decoded_too",
     "zh_CN.GBK",
     500,
     "text/plain; charset=utf-8",
     {},
     kMixedUtf8,
     kMixedGbk},
};

INSTANTIATE_TEST_SUITE_P(Answers, HttpsDataAnswerTest, testing::ValuesIn(kAnswerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The ANSI text holds what its code page can; the UTF-8 form beside it holds all that was sent.
TEST_F(HttpsDataTest, Utf8FormKeepsWhatTheCodePageLacks) {
    ScopedLocale locale("zh_CN.GBK");
    ASSERT_TRUE(locale.ok()) << "zh_CN.GBK not installed; run scripts/install-deps";
    sandbox::RecordFault fault;
    fault.enabled = true;
    fault.content_type = "text/plain; charset=utf-8";
    fault.body = kMixedUtf8;
    server().SetRecordFault(fault);
    CHttpsData data(Url(), kParams);
    data.SetCaFile(server().ca_file());
    std::string response;
    std::string utf8 = "stale";
    ASSERT_EQ(data.Post(response, &utf8), 1) << data.GetLastError();
    EXPECT_EQ(response, kMixedGbk);
    EXPECT_EQ(utf8, kMixedUtf8);

    CHttpsData refused(RecordUrl(zolvane_test::RefusedPort(), kPath), kParams);
    EXPECT_EQ(refused.Post(response, &utf8), 0);
    EXPECT_EQ(utf8, "");
}

struct UrlCase {
    const char* name;
    const char* locale;
    std::wstring tail;      // put after "/probe/"
    std::string onTheWire;  // what the server finds there
};

class HttpsDataUrlTest : public HttpsDataTest, public testing::WithParamInterface<UrlCase> {};

// The URL passes through the thread's ANSI code page first: what it cannot hold arrives as the
// code page's default character.
TEST_P(HttpsDataUrlTest, UrlGoesThroughTheAnsiCodePage) {
    const UrlCase& c = GetParam();
    ScopedLocale locale(c.locale);
    if (!locale.ok()) GTEST_SKIP() << "locale " << c.locale << " is not installed";
    CHttpsData data(Url("/probe/") + c.tail, kParams);
    data.SetCaFile(server().ca_file());
    std::string response;
    EXPECT_EQ(data.Post(response), 1);
    const auto seen = NewRecordRequests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/probe/" + c.onTheWire);
}

// What the code page keeps travels as UTF-8, which libcurl percent-encodes in the path.
const UrlCase kUrlCases[] = {
    {"ascii", "zh_CN.GBK", L"plain-1?x=2", "plain-1?x=2"},
    {"gbk_keeps_what_it_holds", "zh_CN.GBK", L"caf\u00E9\u4E2D", "caf%c3%a9%e4%b8%ad"},
    {"gbk_replaces_what_it_lacks", "zh_CN.GBK", L"a\uD55Cb", "a?b"},
    {"utf8_keeps_everything", "C.UTF-8", L"a\uD55Cb", "a%ed%95%9cb"},
};

INSTANTIATE_TEST_SUITE_P(Urls, HttpsDataUrlTest, testing::ValuesIn(kUrlCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct Ports {
    int record;   // the shared sandbox
    int refused;  // nobody listens
    int other;    // a sandbox of another authority, which the settings do not trust
};

struct FailureCase {
    const char* name;
    std::wstring (*url)(const Ports& ports);
    const char* reason;  // how GetLastError begins
};

class HttpsDataFailureTest : public HttpsDataTest,
                             public testing::WithParamInterface<FailureCase> {};

// Every failure gives 0 and an emptied text, whatever the text held before, and says why.
TEST_P(HttpsDataFailureTest, GivesZeroAndEmptyText) {
    RunningSandbox other = StartSandbox();
    ASSERT_TRUE(other.server);
    const Ports ports{server().record_port(), zolvane_test::RefusedPort(),
                      other.server->record_port()};
    CHttpsData data(GetParam().url(ports), kParams);
    data.SetCaFile(server().ca_file());
    std::string response = "left over";
    EXPECT_EQ(data.Post(response), 0);
    EXPECT_EQ(response, "");
    EXPECT_EQ(data.GetLastError().rfind(GetParam().reason, 0), 0u) << data.GetLastError();
    EXPECT_EQ(NewRecordRequests().size(), 0u);
    EXPECT_EQ(other.server->RecordRequests().size(), 0u);
}

std::wstring Local(int port, const std::string& pathAndQuery) {
    return RecordUrl(port, pathAndQuery);
}

const FailureCase kFailureCases[] = {
    {"refused_port", [](const Ports& p) { return Local(p.refused, kPath); },
     "connection refused after 3 attempts: "},
    {"unknown_authority", [](const Ports& p) { return Local(p.other, kPath); },
     "TLS verification failed after 3 attempts: "},
    {"no_scheme",
     [](const Ports& p) { return L"127.0.0.1:" + std::to_wstring(p.record) + L"/record"; },
     "the URL has no http or https scheme or no host"},
    {"no_host", [](const Ports&) { return std::wstring(L"https:///record"); },
     "the URL has no http or https scheme or no host"},
    {"empty_url", [](const Ports&) { return std::wstring(); },
     "the URL has no http or https scheme or no host"},
};

INSTANTIATE_TEST_SUITE_P(Failures, HttpsDataFailureTest, testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpsDataTest, RedirectAwayFromHttpsGivesZero) {
    sandbox::RecordFault fault;
    fault.enabled = true;
    fault.redirect_to = "http://127.0.0.1:" + std::to_string(server().record_port()) + kPath;
    server().SetRecordFault(fault);
    CHttpsData data(Url(), kParams);
    data.SetCaFile(server().ca_file());
    std::string response = "left over";
    EXPECT_EQ(data.Post(response), 0);
    EXPECT_EQ(response, "");
    EXPECT_EQ(data.GetLastError().rfind("redirect refused (only https is followed) after 3 "
                                        "attempts: ",
                                        0),
              0u)
        << data.GetLastError();
    EXPECT_EQ(NewRecordRequests().size(), 3u);
}

TEST_F(HttpsDataTest, RedirectWithinHttpsIsFollowed) {
    sandbox::RecordFault fault;
    fault.enabled = true;
    fault.redirect_to = "https://127.0.0.1:" + std::to_string(server().record_port()) + "/moved";
    fault.times = 1;  // the page redirected to answers normally
    server().SetRecordFault(fault);
    CHttpsData data(Url(), kParams);
    data.SetCaFile(server().ca_file());
    std::string response;
    EXPECT_EQ(data.Post(response), 1);
    EXPECT_NE(response.find("not found"), std::string::npos) << response;
    const auto seen = NewRecordRequests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].path, "/moved");
}

// The request reads no settings itself: a trust store it cannot read refuses every peer, and the
// reason is kept for the caller.
TEST_F(HttpsDataTest, UnreadableCaFileGivesZeroWithAReason) {
    ScopedEnv config("ZOLVANE_CONFIG", std::string("/nonexistent/zolvane.conf"));
    CHttpsData data(Url(), kParams);
    data.SetCaFile("/nonexistent/ca.pem");
    std::string response = "left over";
    EXPECT_EQ(data.Post(response), 0);
    EXPECT_EQ(response, "");
    EXPECT_EQ(data.GetLastError().rfind("the CA file cannot be used after 3 attempts: ", 0), 0u)
        << data.GetLastError();
    EXPECT_EQ(NewRecordRequests().size(), 0u);
}

TEST(HttpsDataStallTest, ServerThatNeverAnswersGivesZeroAfterThreeAttempts) {
    RunningSandbox stalled = StartSandbox();
    ASSERT_TRUE(stalled.server);
    HermeticSettings settings(stalled.server->ca_file());
    sandbox::RecordFault fault;
    fault.enabled = true;
    fault.delay = 30s;
    stalled.server->SetRecordFault(fault);

    CHttpsData data(RecordUrl(stalled.server->record_port(), std::string(kPath) + kQuery), kParams);
    data.SetCaFile(stalled.server->ca_file());
    std::string response = "left over";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(data.Post(response), 0);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    std::printf("[ figures  ] stalled server: Post gave 0 after %.2f s\n",
                std::chrono::duration<double>(elapsed).count());
    EXPECT_EQ(response, "");
    EXPECT_EQ(data.GetLastError().rfind("timed out after 3 attempts: ", 0), 0u)
        << data.GetLastError();
    EXPECT_EQ(stalled.server->RecordRequests().size(), 3u);
    EXPECT_GE(elapsed, 4500ms);
    EXPECT_LT(elapsed, 20s);
}

}  // namespace
