// The storage endpoint's form upload over real TLS on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <nlohmann/json.hpp>
#include <thread>

#include "sandbox/etag.h"
#include "sandbox/sandbox.h"
#include "sandbox/test_support.h"
#include "tests/test_support.h"

namespace sandbox {
namespace {

using zolvane_test::RunningSandbox;
using zolvane_test::StartSandbox;

std::int64_t Later() { return std::time(nullptr) + 600; }

httplib::MultipartFormData Field(const std::string& name, const std::string& value) {
    return {name, value, "", ""};
}

httplib::MultipartFormData File(const std::string& content, const std::string& filename = "f.bin") {
    return {"file", content, filename, "application/octet-stream"};
}

class StorageEndpoint : public zolvane_test::SandboxSuite {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SandboxSuite::SetUp());
        ASSERT_NE(server().storage_port(), 0);
    }

    static httplib::Result Upload(const httplib::MultipartFormDataItems& items) {
        return support::Client(server().storage_port(), server().ca_file())->Post("/", items);
    }
    static std::string Token(const std::string& scope = server().bucket()) {
        return server().IssueToken(scope, Later());
    }
    // Status and, for errors, the error text; for 200 the reply's hash and key.
    static nlohmann::json Body(const httplib::Result& res) {
        return nlohmann::json::parse(res->body, nullptr, false);
    }
};

TEST_F(StorageEndpoint, StoresTheFileUnderItsKey) {
    const std::string content = "bytes of the file\n";
    auto res = Upload(
        {Field("token", Token()), Field("key", "a/testUpload1.jpg"), File(content, "scap.jpg")});
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(Body(res), (nlohmann::json{{"hash", EtagOf(content)}, {"key", "a/testUpload1.jpg"}}));
    EXPECT_FALSE(res->get_header_value("X-Reqid").empty());
    std::string stored;
    ASSERT_TRUE(server().ReadObject("a/testUpload1.jpg", &stored));
    EXPECT_EQ(stored, content);

    SeenUpload seen = server().StorageUploads().back();
    EXPECT_EQ(seen.fields, (std::vector<std::string>{"token", "key", "file"}));
    EXPECT_EQ(seen.key, "a/testUpload1.jpg");
    EXPECT_EQ(seen.filename, "scap.jpg");
    EXPECT_EQ(seen.file_size, content.size());
    EXPECT_EQ(seen.status, 200);
}

TEST_F(StorageEndpoint, KeysAbsentEmptyAndNonAscii) {
    struct Case {
        const char* name;
        std::optional<std::string> key;
        std::string content;
        std::string expected_key;  // empty: the content's hash
    };
    const Case cases[] = {
        {"absent: named by its hash", std::nullopt, "named by hash", ""},
        {"empty: a real empty key", "", "under the empty key", ""},
        {"non-ASCII and spaces", "上传 文件/测试 1.jpg", "non-ASCII", "上传 文件/测试 1.jpg"},
    };
    for (const Case& c : cases) {
        httplib::MultipartFormDataItems items = {Field("token", Token())};
        if (c.key) items.push_back(Field("key", *c.key));
        items.push_back(File(c.content));
        auto res = Upload(items);
        ASSERT_TRUE(res) << c.name;
        ASSERT_EQ(res->status, 200) << c.name << ": " << res->body;
        const std::string key = c.key ? c.expected_key : EtagOf(c.content);
        EXPECT_EQ(Body(res)["key"], key) << c.name;
        std::string stored;
        ASSERT_TRUE(server().ReadObject(key, &stored)) << c.name;
        EXPECT_EQ(stored, c.content) << c.name;
    }
}

TEST_F(StorageEndpoint, JudgesTokenKeyAndFormAsTheServiceDoes) {
    RunningSandbox running = StartSandbox();
    ASSERT_TRUE(running.server);
    const Sandbox& other = *running.server;

    const std::string bucket = server().bucket();
    struct Case {
        const char* name;
        httplib::MultipartFormDataItems items;
        int status;
    };
    const Case cases[] = {
        {"no token", {Field("key", "k1"), File("x")}, 401},
        {"empty token", {Field("token", ""), Field("key", "k1"), File("x")}, 401},
        {"token of another sandbox",
         {Field("token", other.IssueToken(bucket, Later())), Field("key", "k1"), File("x")},
         401},
        {"token cut short",
         {Field("token", Token().substr(0, 30)), Field("key", "k1"), File("x")},
         401},
        {"expired token",
         {Field("token", server().IssueToken(bucket, std::time(nullptr) - 1)), Field("key", "k1"),
          File("x")},
         401},
        {"key other than the scope's",
         {Field("token", Token(bucket + ":k2")), Field("key", "k1"), File("x")},
         403},
        {"no key under a key scope", {Field("token", Token(bucket + ":k2")), File("x")}, 403},
        {"another bucket",
         {Field("token", Token("other-bucket")), Field("key", "k1"), File("x")},
         631},
        {"no file", {Field("token", Token()), Field("key", "k1")}, 400},
        {"a field after the file", {Field("token", Token()), File("x"), Field("key", "k1")}, 400},
        {"two files", {Field("token", Token()), File("x"), File("y")}, 400},
        {"key not UTF-8", {Field("token", Token()), Field("key", "\xff\xfe"), File("x")}, 400},
        {"key within its scope",
         {Field("token", Token(bucket + ":k3")), Field("key", "k3"), File("x")},
         200},
    };
    for (const Case& c : cases) {
        auto res = Upload(c.items);
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
        EXPECT_FALSE(res->get_header_value("X-Reqid").empty()) << c.name;
        if (c.status != 200) {
            EXPECT_TRUE(Body(res)["error"].is_string()) << c.name << ": " << res->body;
            std::string stored;
            EXPECT_FALSE(server().ReadObject("k1", &stored)) << c.name;
        }
    }
}

TEST_F(StorageEndpoint, RefusesWhatIsNoFormUpload) {
    auto client = support::Client(server().storage_port(), server().ca_file());
    auto res = client->Post("/", "token=x", "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_TRUE(Body(res)["error"].is_string());

    res = client->Get("/");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 405);
    res = client->Post("/elsewhere", httplib::MultipartFormDataItems{Field("token", Token())});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_FALSE(res->get_header_value("X-Reqid").empty());
}

TEST_F(StorageEndpoint, BucketScopeInsertsOnlyKeyScopeOverwrites) {
    auto upload = [](const std::string& scope, const std::string& content) {
        auto res = Upload({Field("token", Token(scope)), Field("key", "once"), File(content)});
        return res ? res->status : -1;
    };
    const std::string bucket = server().bucket();
    EXPECT_EQ(upload(bucket, "first"), 200);
    EXPECT_EQ(upload(bucket, "first"), 200) << "the same bytes again";
    EXPECT_EQ(upload(bucket, "second"), 614);
    std::string stored;
    ASSERT_TRUE(server().ReadObject("once", &stored));
    EXPECT_EQ(stored, "first");

    EXPECT_EQ(upload(bucket + ":once", "second"), 200);
    ASSERT_TRUE(server().ReadObject("once", &stored));
    EXPECT_EQ(stored, "second");
}

TEST_F(StorageEndpoint, AnUploadOfSeveralBlocksHasTheManyBlockHash) {
    std::string content((9 << 20) + 7, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
    auto res = Upload({Field("token", Token()), Field("key", "big"), File(content)});
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(Body(res)["hash"], EtagOf(content));
    std::string stored;
    ASSERT_TRUE(server().ReadObject("big", &stored));
    EXPECT_TRUE(stored == content);
}

TEST_F(StorageEndpoint, TokenFromTheRecordEndpointIsAccepted) {
    auto record = support::Client(server().record_port(), server().ca_file());
    std::string target =
        "/record/api/upload-file/getUploadToken?uuid=" + server().client_id() +
        "&params=" + support::EncryptedParams(server().param_key(), R"({"parkingLotId":12345})") +
        "&random=120000";
    auto reply = record->Post(target.c_str(), "", "application/x-www-form-urlencoded");
    ASSERT_TRUE(reply);
    std::string token = nlohmann::json::parse(reply->body)["data"]["token"];
    auto res = Upload({Field("token", token), Field("key", "via record"), File("x")});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
}

// A client sending many small files one after another keeps its connection, as a web server in
// front of the real service lets it: not a new one every few requests.
TEST_F(StorageEndpoint, OneConnectionCarriesManyUploadsAndIsCountedOnce) {
    const std::size_t before = server().StorageConnectionCount();
    auto kept = support::Client(server().storage_port(), server().ca_file());
    kept->set_keep_alive(true);
    constexpr int kUploads = 20;
    for (int i = 0; i < kUploads; ++i) {
        auto res = kept->Post(
            "/", {Field("token", Token()), Field("key", "kept/" + std::to_string(i)), File("x")});
        ASSERT_TRUE(res) << i << ": " << httplib::to_string(res.error());
        ASSERT_EQ(res->status, 200) << res->body;
    }
    EXPECT_EQ(server().StorageConnectionCount(), before + 1);
    ASSERT_TRUE(Upload({Field("token", Token()), Field("key", "kept/other"), File("x")}));
    EXPECT_EQ(server().StorageConnectionCount(), before + 2) << "another client's connection";
}

TEST_F(StorageEndpoint, FaultsReplaceTheAnswer) {
    StorageFault error;
    error.enabled = true;
    error.status = 599;
    error.error = "sandbox says no";
    server().SetStorageFault(error);
    auto res = Upload({Field("token", Token()), Field("key", "faulted"), File("x")});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 599);
    EXPECT_EQ(Body(res), (nlohmann::json{{"error", "sandbox says no"}}));
    std::string stored;
    EXPECT_FALSE(server().ReadObject("faulted", &stored));

    StorageFault wrong;
    wrong.enabled = true;
    wrong.wrong_hash = true;
    server().SetStorageFault(wrong);
    res = Upload({Field("token", Token()), Field("key", "wrong hash"), File("content")});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_NE(Body(res)["hash"], EtagOf("content"));
    EXPECT_EQ(Body(res)["hash"].get<std::string>().size(), EtagOf("content").size());
    EXPECT_TRUE(server().ReadObject("wrong hash", &stored));

    StorageFault drop;
    drop.enabled = true;
    drop.drop = true;
    drop.times = 1;
    server().SetStorageFault(drop);
    res = Upload({Field("token", Token()), Field("key", "dropped"), File("x")});
    EXPECT_FALSE(res);
    EXPECT_EQ(server().StorageUploads().back().status, 0);
    res = Upload({Field("token", Token()), Field("key", "dropped"), File("x")});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << "the fault was for one request only";
}

TEST(StorageSandbox, StopEndsAStalledUploadAtOnce) {
    RunningSandbox running = StartSandbox();
    ASSERT_TRUE(running.server);
    Sandbox& box = *running.server;
    StorageFault stall;
    stall.enabled = true;
    stall.delay = std::chrono::hours(1);
    box.SetStorageFault(stall);

    std::atomic<bool> answered{true};
    std::thread client([&] {
        auto c = support::Client(box.storage_port(), box.ca_file());
        c->set_read_timeout(120);
        httplib::MultipartFormDataItems items = {
            Field("token", box.IssueToken(box.bucket(), Later())), File("x")};
        answered = static_cast<bool>(c->Post("/", items));
    });
    support::Eventually([&] { return box.StorageRequestCount() != 0; });
    ASSERT_EQ(box.StorageRequestCount(), 1);
    auto start = std::chrono::steady_clock::now();
    box.Stop();
    auto took = std::chrono::steady_clock::now() - start;
    client.join();
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace sandbox
