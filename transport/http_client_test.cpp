// WinHttpClient against the sandbox's record endpoint over real TLS on 127.0.0.1.
#include "transport/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

using namespace std::chrono_literals;
using zolvane_test::HermeticSettings;
using zolvane_test::RecordUrl;
using zolvane_test::SeenHeader;

constexpr const char* kPath = "/record/api/upload-file/getUploadToken";
constexpr const char* kQuery = "?uuid=0123456789abcdef0123&params=9F86D081884C7D65&random=093015";

std::size_t HeaderCount(const sandbox::SeenRequest& request, const std::string& name) {
    return request.headers.count(name);
}

// Each test sets the fault it needs on the suite's sandbox.
class HttpClientTest : public zolvane_test::SandboxSuite {
protected:
    static std::wstring Url(const std::string& pathAndQuery = std::string(kPath) + kQuery) {
        return RecordUrl(server().record_port(), pathAndQuery);
    }
    // A client set up as the record request sets it up, trusting the sandbox's authority.
    static void Prepare(WinHttpClient& client) {
        client.SetAdditionalRequestHeaders(L"Content-Type: application/x-www-form-urlencoded");
        client.SetTimeouts(0, 2000, 1500, 1500);
        client.SetCaFile(server().ca_file());
    }
    HermeticSettings settings_;
};

TEST_F(HttpClientTest, PostGoesOutWithAnEmptyBodyAndOnlyTheExpectedHeaders) {
    WinHttpClient client(Url());
    Prepare(client);
    ASSERT_TRUE(client.SendHttpRequest(L"POST")) << client.GetLastError();
    EXPECT_EQ(client.GetAttemptCount(), 1);

    const auto seen = NewRecordRequests();
    ASSERT_EQ(seen.size(), 1u);
    const sandbox::SeenRequest& request = seen[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, std::string(kPath) + kQuery);
    EXPECT_EQ(request.query.at("uuid"), "0123456789abcdef0123");
    EXPECT_EQ(request.query.at("params"), "9F86D081884C7D65");
    EXPECT_EQ(request.query.at("random"), "093015");
    EXPECT_EQ(request.body, "");
    EXPECT_EQ(SeenHeader(request, "content-length"), "0");
    EXPECT_EQ(SeenHeader(request, "content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(HeaderCount(request, "content-type"), 1u);
    EXPECT_EQ(SeenHeader(request, "user-agent"), "WinHttpClient");
    EXPECT_EQ(HeaderCount(request, "accept"), 0u);
    EXPECT_EQ(HeaderCount(request, "referer"), 0u);
    EXPECT_EQ(HeaderCount(request, "expect"), 0u);
    EXPECT_EQ(HeaderCount(request, "transfer-encoding"), 0u);
}

TEST_F(HttpClientTest, AnyStatusIsAResponseWithItsBodyAndHeaderBlock) {
    sandbox::RecordFault fault;
    fault.enabled = true;
    fault.status = 503;
    fault.content_type = "text/plain; charset=utf-8";
    fault.extra_headers = {{"X-Trace", "abc"}};
    fault.body = "busy";
    server().SetRecordFault(fault);

    WinHttpClient client(Url());
    Prepare(client);
    ASSERT_TRUE(client.SendHttpRequest(L"POST")) << client.GetLastError();
    EXPECT_EQ(client.GetAttemptCount(), 1);
    EXPECT_EQ(client.GetResponseStatusCode(), 503u);
    EXPECT_EQ(client.GetResponseContent(), L"busy");
    const std::string block = client.GetResponseHeader();
    EXPECT_EQ(block.rfind("HTTP/1.1 503", 0), 0u) << block;
    EXPECT_NE(block.find("\r\nX-Trace: abc\r\n"), std::string::npos) << block;
    // Every line ends in CR LF, and no bare LF is left over from the wire.
    EXPECT_EQ(block.substr(block.size() - 2), "\r\n");
    for (std::size_t at = block.find('\n'); at != std::string::npos;
         at = block.find('\n', at + 1)) {
        EXPECT_EQ(block[at - 1], '\r') << "at " << at;
    }
}

TEST_F(HttpClientTest, ExtraHeaderLinesAreSentAsGiven) {
    WinHttpClient client(Url());
    Prepare(client);
    ASSERT_TRUE(client.SetAdditionalRequestHeaders(L"X-One: 1\r\nX-Two: two words\r\n"));
    ASSERT_TRUE(client.SendHttpRequest(L"POST")) << client.GetLastError();
    const auto seen = NewRecordRequests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(SeenHeader(seen[0], "x-one"), "1");
    EXPECT_EQ(SeenHeader(seen[0], "x-two"), "two words");
}

// Lines that could smuggle a header or break the request are refused, and then nothing is sent.
TEST_F(HttpClientTest, MalformedHeaderLinesStopTheSend) {
    for (const wchar_t* headers : {L"X-A: 1\nX-Injected: 2", L"X-A: 1\rX-B: 2", L"No colon here",
                                   L": no name", L"Bad Name: 1", L"X-A: a\x01"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(headers)));
        WinHttpClient client(Url());
        Prepare(client);
        EXPECT_FALSE(client.SetAdditionalRequestHeaders(headers));
        EXPECT_FALSE(client.SendHttpRequest(L"POST"));
        EXPECT_EQ(client.GetAttemptCount(), 0);
    }
    EXPECT_EQ(NewRecordRequests().size(), 0u);
}

// URLs WinHTTP could not split: no request at all.
TEST_F(HttpClientTest, UrlWithoutSchemeOrHostIsRefusedWithoutARequest) {
    const std::string port = std::to_string(server().record_port());
    const std::vector<std::string> urls = {
        "127.0.0.1:" + port + kPath,
        "//127.0.0.1:" + port + kPath,
        "https://",
        "https:///" + std::string(kPath),
        "https://:" + port + kPath,
        "ftp://127.0.0.1:" + port + "/",
        "",
        "https://127.0.0.1:" + port + "/a b",
    };
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        WinHttpClient client(std::wstring(url.begin(), url.end()));
        Prepare(client);
        EXPECT_FALSE(client.SendHttpRequest(L"POST"));
        EXPECT_EQ(client.GetAttemptCount(), 0);
        EXPECT_EQ(client.GetResponseContent(), L"");
    }
    EXPECT_EQ(NewRecordRequests().size(), 0u);
}

struct RedirectCase {
    const char* name;
    std::string (*target)(int port);  // where the 302 points
    bool disableAutoRedirect;
    int times;  // how many requests get the redirect (0: all)
    bool delivered;
    unsigned status;  // of the response handed back
};

class HttpClientRedirectTest : public HttpClientTest,
                               public testing::WithParamInterface<RedirectCase> {};

TEST_P(HttpClientRedirectTest, FollowsOnlyToHttps) {
    const RedirectCase& c = GetParam();
    sandbox::RecordFault fault;
    fault.enabled = true;
    fault.redirect_to = c.target(server().record_port());
    fault.times = c.times;
    server().SetRecordFault(fault);

    WinHttpClient client(Url());
    Prepare(client);
    EXPECT_EQ(client.SendHttpRequest(L"POST", c.disableAutoRedirect), c.delivered)
        << client.GetLastError();
    EXPECT_EQ(client.GetResponseStatusCode(), c.status);
    if (c.delivered && c.status != 302) {
        // The header block is the final response's, not the redirect's.
        EXPECT_EQ(client.GetResponseHeader().find("Location:"), std::string::npos);
        const auto seen = NewRecordRequests();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].path, "/elsewhere");
    }
    if (!c.delivered) {
        EXPECT_EQ(client.GetAttemptCount(), 3);
        EXPECT_EQ(client.GetResponseHeader(), "");
        EXPECT_EQ(client.GetResponseContent(), L"");
        // Each attempt reached the server and was sent away again.
        const auto seen = NewRecordRequests();
        EXPECT_EQ(seen.size(), 3u);
        for (const auto& request : seen) EXPECT_EQ(request.method, "POST");
    }
}

const RedirectCase kRedirectCases[] = {
    {"to_http_fails",
     [](int port) { return "http://127.0.0.1:" + std::to_string(port) + "/elsewhere"; }, false, 0,
     false, 0},
    {"to_http_on_another_port_fails", [](int) { return std::string("http://127.0.0.1:9/x"); },
     false, 0, false, 0},
    {"to_https_is_followed",
     [](int port) { return "https://127.0.0.1:" + std::to_string(port) + "/elsewhere"; }, false, 1,
     true, 404},
    {"relative_is_followed", [](int) { return std::string("/elsewhere"); }, false, 1, true, 404},
    {"not_followed_when_disabled",
     [](int port) { return "http://127.0.0.1:" + std::to_string(port) + "/elsewhere"; }, true, 0,
     true, 302},
};

INSTANTIATE_TEST_SUITE_P(Targets, HttpClientRedirectTest, testing::ValuesIn(kRedirectCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct BodySizeCase {
    const char* name;
    std::size_t size;
    bool delivered;
    int attempts;
};

class HttpClientBodySizeTest : public HttpClientTest,
                               public testing::WithParamInterface<BodySizeCase> {};

// A body beyond what the client will hold fails at once; more attempts would not help.
TEST_P(HttpClientBodySizeTest, CapsTheBody) {
    sandbox::RecordFault fault;
    fault.enabled = true;
    fault.content_type = "application/octet-stream";
    fault.body.assign(GetParam().size, 'x');
    server().SetRecordFault(fault);
    WinHttpClient client(Url());
    Prepare(client);
    EXPECT_EQ(client.SendHttpRequest(L"POST"), GetParam().delivered) << client.GetLastError();
    EXPECT_EQ(client.GetAttemptCount(), GetParam().attempts);
    // Decoding 16 MiB is slow under the sanitizers and adds nothing here; the status tells.
    EXPECT_EQ(client.GetResponseStatusCode(), GetParam().delivered ? 200u : 0u);
    if (!GetParam().delivered) {
        EXPECT_EQ(client.GetResponseContent(), L"");
    }
}

const BodySizeCase kBodySizeCases[] = {
    {"at_the_cap", 16u << 20, true, 1},
    {"over_the_cap", (16u << 20) + 1, false, 1},
};

INSTANTIATE_TEST_SUITE_P(Sizes, HttpClientBodySizeTest, testing::ValuesIn(kBodySizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Certificates are checked against the given authority only.
TEST_F(HttpClientTest, ServerOfAnotherAuthorityIsRejected) {
    zolvane_test::RunningSandbox other = zolvane_test::StartSandbox();
    ASSERT_TRUE(other.server);
    const std::wstring url = RecordUrl(other.server->record_port(), std::string(kPath) + kQuery);

    WinHttpClient trusting(url);
    Prepare(trusting);
    trusting.SetCaFile(other.server->ca_file());
    EXPECT_TRUE(trusting.SendHttpRequest(L"POST")) << trusting.GetLastError();

    WinHttpClient wrongAuthority(url);
    Prepare(wrongAuthority);  // trusts the first sandbox's authority
    EXPECT_FALSE(wrongAuthority.SendHttpRequest(L"POST"));
    EXPECT_EQ(wrongAuthority.GetAttemptCount(), 3);

    WinHttpClient systemStore(url);
    Prepare(systemStore);
    systemStore.SetCaFile("");
    EXPECT_FALSE(systemStore.SendHttpRequest(L"POST"));

    // Only the trusting client got as far as a request.
    EXPECT_EQ(other.server->RecordRequests().size(), 1u);
}

TEST_F(HttpClientTest, RefusedPortFailsAllThreeAttempts) {
    WinHttpClient client(RecordUrl(zolvane_test::RefusedPort(), kPath));
    Prepare(client);
    EXPECT_FALSE(client.SendHttpRequest(L"POST"));
    EXPECT_EQ(client.GetAttemptCount(), 3);
    EXPECT_FALSE(client.GetLastError().empty());
}

TEST_F(HttpClientTest, DroppedConnectionFailsAllThreeAttempts) {
    sandbox::RecordFault fault;
    fault.enabled = true;
    fault.drop = true;
    server().SetRecordFault(fault);
    WinHttpClient client(Url());
    Prepare(client);
    EXPECT_FALSE(client.SendHttpRequest(L"POST"));
    EXPECT_EQ(client.GetAttemptCount(), 3);
    EXPECT_EQ(NewRecordRequests().size(), 3u);
}

// A connection that never completes: each attempt must end after the connect limit, and not
// sooner. (A server that accepts and never answers is covered through CHttpsData::Post.)
class HttpClientStallTest : public testing::Test {
protected:
    HermeticSettings settings_;
};

TEST_F(HttpClientStallTest, ConnectionThatIsNeverAcceptedFailsAfterTheConnectLimit) {
    zolvane_test::UnansweredListener listener;
    WinHttpClient client(RecordUrl(listener.port(), kPath));
    client.SetTimeouts(0, 2000, 1500, 1500);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.SendHttpRequest(L"POST"));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    std::printf("[ figures  ] unanswered connection: three attempts failed after %.2f s\n",
                std::chrono::duration<double>(elapsed).count());
    EXPECT_EQ(client.GetAttemptCount(), 3);
    EXPECT_GE(elapsed, 6000ms);  // three times 2 s
    EXPECT_LT(elapsed, 30s);
}

}  // namespace
