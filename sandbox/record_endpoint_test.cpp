// The record endpoint over real TLS on 127.0.0.1, with a client that verifies the sandbox's
// certificate against its own authority.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <ctime>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "sandbox/base64.h"
#include "sandbox/sandbox.h"
#include "sandbox/test_support.h"
#include "tests/test_support.h"

namespace sandbox {
namespace {

using support::Eventually;
using support::ReadAll;
using zolvane_test::RunningSandbox;
using zolvane_test::StartSandbox;
using zolvane_test::TempDir;

constexpr char kPath[] = "/record/api/upload-file/getUploadToken";

mode_t ModeOf(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

std::string Query(const std::string& uuid, const std::string& params,
                  const std::string& random = "120000") {
    return std::string(kPath) + "?uuid=" + uuid + "&params=" + params + "&random=" + random;
}

class RecordEndpoint : public zolvane_test::SandboxSuite {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SandboxSuite::SetUp());
        ASSERT_NE(server().record_port(), 0);
    }

    static std::string GoodQuery() {
        return Query(server().client_id(),
                     support::EncryptedParams(server().param_key(), R"({"parkingLotId":12345})"));
    }
    static httplib::Result Post(const std::string& target) {
        return support::Client(server().record_port(), server().ca_file())
            ->Post(target.c_str(), "", "application/x-www-form-urlencoded");
    }
};

TEST_F(RecordEndpoint, AnswersAGoodRequestWithAStorageToken) {
    auto res = Post(GoodQuery());
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json;charset=UTF-8");
    nlohmann::json body = nlohmann::json::parse(res->body);
    EXPECT_EQ(body["code"], 0);
    const std::string token = body["data"]["token"];

    // AccessKey:EncodedSign:EncodedPutPolicy, for the whole bucket, for the token's lifetime.
    std::size_t a = token.find(':'), b = token.rfind(':');
    ASSERT_NE(a, b);
    EXPECT_EQ(token.substr(0, a), Options().access_key);
    std::string policy_text;
    ASSERT_TRUE(UrlSafeBase64Decode(token.substr(b + 1), &policy_text));
    nlohmann::json policy = nlohmann::json::parse(policy_text);
    EXPECT_EQ(policy["scope"], server().bucket());
    std::int64_t in = policy["deadline"].get<std::int64_t>() - std::time(nullptr);
    EXPECT_GT(in, Options().token_lifetime_s - 60);
    EXPECT_LE(in, Options().token_lifetime_s);
}

TEST_F(RecordEndpoint, RefusesRequestsThatFailTheChecks) {
    const std::string params =
        support::EncryptedParams(server().param_key(), R"({"parkingLotId":12345})");
    const std::string foreign =
        support::EncryptedParams("0000000000000000", R"({"parkingLotId":12345})");
    struct Case {
        const char* name;
        std::string method;
        std::string target;
        int status;
    };
    const Case cases[] = {
        {"other client id", "POST", Query("00000000000000000000", params), 403},
        {"params under another key", "POST", Query(server().client_id(), foreign), 400},
        {"params not hex", "POST", Query(server().client_id(), "not-hex"), 400},
        {"random not six digits", "POST", Query(server().client_id(), params, "12"), 400},
        {"other path", "POST", "/record/api/other?uuid=x", 404},
        {"GET", "GET", GoodQuery(), 405},
    };
    for (const Case& c : cases) {
        auto client = support::Client(server().record_port(), server().ca_file());
        auto res = c.method == "GET" ? client->Get(c.target.c_str())
                                     : client->Post(c.target.c_str(), "", "text/plain");
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, c.status) << c.name;
        nlohmann::json body = nlohmann::json::parse(res->body, nullptr, false);
        EXPECT_EQ(body["code"], c.status) << c.name << ": " << res->body;
        EXPECT_TRUE(body["msg"].is_string()) << c.name;
    }
}

TEST_F(RecordEndpoint, RemembersEveryRequestAsSent) {
    const std::size_t before = server().RecordRequests().size();
    RecordFault fault;
    fault.enabled = true;
    fault.status = 500;
    fault.times = 1;
    server().SetRecordFault(fault);
    auto client = support::Client(server().record_port(), server().ca_file());
    httplib::Headers headers = {{"X-Test-Header", "Value 1"}};
    ASSERT_TRUE(
        client->Post((GoodQuery() + "&extra=a%20b").c_str(), headers, "body bytes", "text/plain"));
    ASSERT_TRUE(client->Post(GoodQuery().c_str(), "", "text/plain"));

    std::vector<SeenRequest> seen = server().RecordRequests();
    ASSERT_EQ(seen.size(), before + 2);
    const SeenRequest& first = seen[before];  // answered by the fault, remembered all the same
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.path, kPath);
    EXPECT_EQ(first.target, GoodQuery() + "&extra=a%20b");
    EXPECT_EQ(first.query.at("uuid"), server().client_id());
    EXPECT_EQ(first.query.at("random"), "120000");
    EXPECT_EQ(first.query.at("extra"), "a b");
    EXPECT_EQ(first.body, "body bytes");
    auto header = first.headers.find("x-test-header");
    ASSERT_NE(header, first.headers.end());
    EXPECT_EQ(header->second, "Value 1");
    EXPECT_EQ(first.headers.count("remote_addr"), 0u) << "the library's own entry";
    EXPECT_EQ(seen[before + 1].body, "");
}

TEST_F(RecordEndpoint, AnswersWithTheFaultAsSet) {
    RecordFault fault;
    fault.enabled = true;
    fault.status = 503;
    fault.content_type = "text/html; charset=gbk";
    fault.extra_headers = {{"X-Charset-Hint", "charset=utf-8"}};
    fault.body = std::string("before\0after", 12);
    server().SetRecordFault(fault);
    auto res = Post(GoodQuery());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=gbk");
    EXPECT_EQ(res->get_header_value("X-Charset-Hint"), "charset=utf-8");
    EXPECT_EQ(res->body, std::string("before\0after", 12));

    // Not only once: every request until the fault is cleared.
    ASSERT_TRUE(Post(GoodQuery()));
    EXPECT_EQ(Post(GoodQuery())->status, 503);
}

TEST_F(RecordEndpoint, EmptyAnswerAndRedirect) {
    RecordFault empty;
    empty.enabled = true;
    server().SetRecordFault(empty);
    auto res = Post(GoodQuery());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "");
    EXPECT_EQ(res->get_header_value("Content-Length"), "0");

    RecordFault redirect;
    redirect.enabled = true;
    redirect.redirect_to = "http://127.0.0.1:9/elsewhere";
    server().SetRecordFault(redirect);
    res = Post(GoodQuery());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 302);
    EXPECT_EQ(res->get_header_value("Location"), "http://127.0.0.1:9/elsewhere");
}

TEST_F(RecordEndpoint, FaultForSomeRequestsThenNormalAnswers) {
    RecordFault fault;
    fault.enabled = true;
    fault.status = 500;
    fault.times = 2;
    server().SetRecordFault(fault);
    EXPECT_EQ(Post(GoodQuery())->status, 500);
    EXPECT_EQ(Post(GoodQuery())->status, 500);
    EXPECT_EQ(Post(GoodQuery())->status, 200);
}

TEST_F(RecordEndpoint, DropClosesWithoutAnAnswer) {
    RecordFault fault;
    fault.enabled = true;
    fault.drop = true;
    server().SetRecordFault(fault);
    auto res = Post(GoodQuery());
    EXPECT_FALSE(res) << "status " << res->status;
}

TEST_F(RecordEndpoint, DelayedAnswerArrivesAfterTheDelay) {
    RecordFault fault;
    fault.enabled = true;
    fault.status = 201;
    fault.body = "late";
    fault.delay = std::chrono::milliseconds(300);
    server().SetRecordFault(fault);
    auto start = std::chrono::steady_clock::now();
    auto res = Post(GoodQuery());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "late");
    EXPECT_GE(std::chrono::steady_clock::now() - start, fault.delay);
}

// Clients that give up on a stalled answer must not hold the sandbox's workers for the rest of
// the delay, or the next client would wait behind them.
TEST_F(RecordEndpoint, ClientsThatGiveUpFreeTheirWorkers) {
    const std::size_t before = server().RecordRequests().size();
    RecordFault stall;
    stall.enabled = true;
    stall.delay = std::chrono::minutes(10);
    server().SetRecordFault(stall);
    constexpr int kClients = 24;  // more than the sandbox's workers
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([] {
            auto client = support::Client(server().record_port(), server().ca_file());
            client->set_read_timeout(1);
            EXPECT_FALSE(client->Post(GoodQuery().c_str(), "", "text/plain"));
        });
    }
    for (auto& t : clients) t.join();
    ASSERT_TRUE(Eventually([&] { return server().RecordRequests().size() >= before + kClients; }))
        << "stalled requests still hold the workers";
    server().SetRecordFault({});
    auto res = Post(GoodQuery());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

TEST(RecordSandbox, StopEndsAStalledAnswerAtOnce) {
    RunningSandbox running = StartSandbox();
    ASSERT_TRUE(running.server);
    Sandbox& box = *running.server;
    RecordFault stall;
    stall.enabled = true;
    stall.delay = std::chrono::hours(1);
    box.SetRecordFault(stall);

    std::atomic<bool> answered{true};
    std::thread client([&] {
        auto c = support::Client(box.record_port(), box.ca_file());
        c->set_read_timeout(120);
        answered = static_cast<bool>(c->Post(kPath, "", "text/plain"));
    });
    ASSERT_TRUE(Eventually([&] { return !box.RecordRequests().empty(); }));
    auto start = std::chrono::steady_clock::now();
    box.Stop();
    auto took = std::chrono::steady_clock::now() - start;
    client.join();
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_FALSE(answered) << "a stopped sandbox answered the stalled request";
    box.Stop();  // again: nothing happens
}

TEST(RecordSandbox, KeepsItsAuthorityAndSecretsAcrossStarts) {
    TempDir temp;
    Options options;
    options.data_dir = (temp.path() / "new" / "folder").string();
    std::string ca, client_id, param_key;
    {
        Sandbox box(options);
        std::string err;
        ASSERT_TRUE(box.Start(&err)) << err;
        ca = ReadAll(box.ca_file());
        client_id = box.client_id();
        param_key = box.param_key();
    }
    EXPECT_EQ(client_id.size(), 20u);
    EXPECT_EQ(param_key.size(), 16u);
    EXPECT_EQ(client_id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(param_key.find_first_not_of("0123456789abcdef"), std::string::npos);
    const std::filesystem::path dir = options.data_dir;
    for (const char* secret : {"ca-key.pem", "server-key.pem", "secrets"}) {
        EXPECT_EQ(ModeOf(dir / secret), 0600u) << secret;
    }

    Sandbox again(options);
    std::string err;
    ASSERT_TRUE(again.Start(&err)) << err;
    EXPECT_EQ(ReadAll(again.ca_file()), ca);
    EXPECT_EQ(again.client_id(), client_id);
    EXPECT_EQ(again.param_key(), param_key);
    auto res =
        support::Client(again.record_port(), again.ca_file())
            ->Post(Query(client_id, support::EncryptedParams(param_key, R"({"parkingLotId":1})"))
                       .c_str(),
                   "", "text/plain");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);

    std::string path = again.WriteClientConfig(&err);
    ASSERT_FALSE(path.empty()) << err;
    EXPECT_EQ(ModeOf(path), 0600u);
    const std::string config = ReadAll(path);
    for (const std::string& line :
         {"record_host = " + again.record_host(), "client_id = " + client_id,
          "param_key = " + param_key, "upload_url = " + again.upload_url(),
          "ca_file = " + again.ca_file()}) {
        EXPECT_NE(config.find(line + "\n"), std::string::npos) << line;
    }
}

TEST(RecordSandbox, AnotherDataFolderIsAnotherAuthority) {
    TempDir temp;
    Options a_options, b_options;
    a_options.data_dir = (temp.path() / "a").string();
    b_options.data_dir = (temp.path() / "b").string();
    Sandbox a(a_options), b(b_options);
    std::string err;
    ASSERT_TRUE(a.Start(&err)) << err;
    ASSERT_TRUE(b.Start(&err)) << err;
    EXPECT_NE(ReadAll(a.ca_file()), ReadAll(b.ca_file()));

    auto trusted = support::Client(b.record_port(), b.ca_file())->Get("/");
    ASSERT_TRUE(trusted) << httplib::to_string(trusted.error());
    auto foreign = support::Client(b.record_port(), a.ca_file())->Get("/");
    EXPECT_FALSE(foreign);

    // The certificate names localhost as well as 127.0.0.1.
    httplib::SSLClient by_name("localhost", b.record_port());
    by_name.set_ca_cert_path(b.ca_file().c_str());
    by_name.enable_server_certificate_verification(true);
    auto named = by_name.Get("/");
    ASSERT_TRUE(named) << httplib::to_string(named.error());
}

// The tokens' lifetime is bounded as the uploads' is: Start refuses one out of range, and one
// set while running is taken within the bounds. Tokens issued later have it.
TEST(RecordSandbox, TokenLifetimeWithinItsBounds) {
    TempDir dir;
    // The deadline of a token box issues now lies in [before + lifetime, after + lifetime].
    auto expect_lifetime = [](const Sandbox& box, std::int64_t lifetime) {
        const std::int64_t before = std::time(nullptr);
        const std::int64_t deadline = support::TokenDeadline(support::RecordToken(
            box.record_port(), box.ca_file(), box.client_id(), box.param_key()));
        EXPECT_GE(deadline, before + lifetime);
        EXPECT_LE(deadline, std::time(nullptr) + lifetime);
    };
    const struct {
        std::int64_t lifetime;
        bool starts;
    } at_start[] = {
        {0, false},
        {-1, false},
        {kMaxTokenLifetime + 1, false},
        {std::numeric_limits<std::int64_t>::max(), false},
        {std::numeric_limits<std::int64_t>::min(), false},
        {1, true},
        {kMaxTokenLifetime, true},
    };
    for (const auto& c : at_start) {
        SCOPED_TRACE(c.lifetime);
        Options options;
        options.data_dir = (dir.path() / "sandbox").string();
        options.token_lifetime_s = c.lifetime;
        Sandbox box(options);
        std::string err;
        ASSERT_EQ(box.Start(&err), c.starts) << err;
        if (!c.starts) {
            EXPECT_NE(err.find("token lifetime"), std::string::npos) << err;
            continue;
        }
        expect_lifetime(box, c.lifetime);
    }

    RunningSandbox running = StartSandbox();
    ASSERT_TRUE(running.server);
    const struct {
        std::int64_t set;
        std::int64_t lifetime;
    } while_running[] = {
        {7200, 7200},
        {1, 1},
        {0, 1},
        {-5, 1},
        {std::numeric_limits<std::int64_t>::min(), 1},
        {kMaxTokenLifetime, kMaxTokenLifetime},
        {kMaxTokenLifetime + 1, kMaxTokenLifetime},
    };
    for (const auto& c : while_running) {
        SCOPED_TRACE(c.set);
        running.server->SetTokenLifetime(c.set);
        expect_lifetime(*running.server, c.lifetime);
    }
}

}  // namespace
}  // namespace sandbox
