// The storage endpoint's multipart upload (v2) over real TLS on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "sandbox/base64.h"
#include "sandbox/etag.h"
#include "sandbox/md5.h"
#include "sandbox/sandbox.h"
#include "sandbox/test_support.h"
#include "tests/test_support.h"

namespace sandbox {
namespace {

using zolvane_test::RunningSandbox;

constexpr std::size_t kMiB = 1 << 20;

std::int64_t Later() { return std::time(nullptr) + 600; }

std::string Md5Of(const std::string& bytes) {
    Md5 md5;
    md5.Update(bytes.data(), bytes.size());
    return md5.FinalHex();
}

// Bytes that differ from part to part and from block to block.
std::string Bytes(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : out) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

nlohmann::json Json(const httplib::Result& res) {
    return res ? nlohmann::json::parse(res->body, nullptr, false) : nlohmann::json();
}

class MultipartUpload : public zolvane_test::SandboxSuite {
protected:
    static std::string Token(const std::string& scope = server().bucket()) {
        return server().IssueToken(scope, Later());
    }
    static std::string Path(const std::optional<std::string>& key,
                            const std::string& bucket = server().bucket()) {
        return "/buckets/" + bucket + "/objects/" + (key ? UrlSafeBase64Encode(*key) : "~") +
               "/uploads";
    }
    static httplib::Headers Auth(const std::string& token) {
        return {{"Authorization", "UpToken " + token}};
    }
    static std::unique_ptr<httplib::SSLClient> Client() {
        return support::Client(server().storage_port(), server().ca_file());
    }

    static httplib::Result Initiate(const std::string& token, const std::string& path) {
        return Client()->Post(path.c_str(), Auth(token), "", "application/octet-stream");
    }
    // The upload id of a new upload of key under token.
    static std::string NewUpload(const std::optional<std::string>& key,
                                 const std::string& token = Token()) {
        auto res = Initiate(token, Path(key));
        EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
        return Json(res).value("uploadId", "");
    }
    static httplib::Result Put(const std::string& token, const std::string& path,
                               const std::string& bytes,
                               const std::optional<std::string>& md5 = std::nullopt) {
        httplib::Headers headers = Auth(token);
        if (md5) headers.emplace("Content-MD5", *md5);
        return Client()->Put(path.c_str(), headers, bytes, "application/octet-stream");
    }
    static httplib::Result PutPart(const std::optional<std::string>& key, const std::string& id,
                                   int number, const std::string& bytes) {
        return Put(Token(), Path(key) + "/" + id + "/" + std::to_string(number), bytes,
                   Md5Of(bytes));
    }
    static httplib::Result Complete(const std::string& token, const std::string& path,
                                    const nlohmann::json& body) {
        return Client()->Post(path.c_str(), Auth(token), body.dump(), "application/json");
    }
    // Sends the parts (number → bytes) and completes with them in ascending order.
    static httplib::Result UploadWhole(const std::optional<std::string>& key,
                                       const std::map<int, std::string>& parts,
                                       const std::string& token = Token()) {
        const std::string id = NewUpload(key, token);
        nlohmann::json list = nlohmann::json::array();
        for (const auto& [number, bytes] : parts) {
            auto res = PutPart(key, id, number, bytes);
            EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
            list.push_back({{"etag", Json(res)["etag"]}, {"partNumber", number}});
        }
        return Complete(token, Path(key) + "/" + id, {{"parts", list}, {"fname", "a.bin"}});
    }
    static std::string Concat(const std::map<int, std::string>& parts) {
        std::string all;
        for (const auto& [number, bytes] : parts) all += bytes;
        return all;
    }
};

TEST_F(MultipartUpload, AssemblesTheObjectWithTheFormUploadsHash) {
    // Sent out of order, part 2 twice (the second replaces the first).
    const std::string key = "video/a.mp4";
    const std::string id = NewUpload(key);
    const std::map<int, std::string> parts = {
        {1, Bytes(4 * kMiB, 1)}, {2, Bytes(4 * kMiB, 2)}, {3, Bytes(kMiB + 7, 3)}};
    ASSERT_EQ(PutPart(key, id, 3, parts.at(3))->status, 200);
    ASSERT_EQ(PutPart(key, id, 2, Bytes(2 * kMiB, 9))->status, 200);
    std::map<int, std::string> etags;
    for (int n : {2, 1}) {
        auto res = PutPart(key, id, n, parts.at(n));
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
        EXPECT_EQ(Json(res)["md5"], Md5Of(parts.at(n)));
        EXPECT_EQ(Json(res)["etag"], EtagOf(parts.at(n))) << "a part's etag is its own hash";
        etags[n] = Json(res)["etag"];
    }
    etags[3] = EtagOf(parts.at(3));

    // Listed page by page.
    auto list = Client()->Get((Path(key) + "/" + id + "?max-parts=2").c_str(), Auth(Token()));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->status, 200) << list->body;
    nlohmann::json page = Json(list);
    EXPECT_EQ(page["uploadId"], id);
    EXPECT_GT(page["expireAt"].get<std::int64_t>(), std::time(nullptr) + 6 * 24 * 3600);
    ASSERT_EQ(page["parts"].size(), 2u);
    EXPECT_EQ(page["parts"][1]["partNumber"], 2);
    EXPECT_EQ(page["parts"][1]["etag"], etags[2]);
    EXPECT_EQ(page["parts"][1]["size"], 4 * kMiB);
    EXPECT_GE(page["parts"][1]["putTime"].get<std::int64_t>(), std::time(nullptr) - 600);
    EXPECT_EQ(page["partNumberMarker"], 2);
    list = Client()->Get((Path(key) + "/" + id + "?part-number-marker=2").c_str(), Auth(Token()));
    ASSERT_TRUE(list);
    EXPECT_EQ(Json(list)["parts"].size(), 1u);
    EXPECT_EQ(Json(list)["partNumberMarker"], 0) << "nothing more to list";

    nlohmann::json body = {{"parts", nlohmann::json::array()}};
    for (int n : {1, 2, 3}) body["parts"].push_back({{"etag", etags[n]}, {"partNumber", n}});
    auto done = Complete(Token(), Path(key) + "/" + id, body);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, 200) << done->body;
    const std::string content = Concat(parts);
    EXPECT_EQ(Json(done), (nlohmann::json{{"hash", EtagOf(content)}, {"key", key}}));
    std::string stored;
    ASSERT_TRUE(server().ReadObject(key, &stored));
    EXPECT_TRUE(stored == content) << "stored bytes differ";

    // The upload is gone.
    const std::function<httplib::Result()> after[] = {
        [&] { return PutPart(key, id, 4, "x"); },
        [&] { return Complete(Token(), Path(key) + "/" + id, body); },
        [&] { return Client()->Get((Path(key) + "/" + id).c_str(), Auth(Token())); },
        [&] { return Client()->Delete((Path(key) + "/" + id).c_str(), Auth(Token())); },
    };
    for (const auto& request : after) {
        httplib::Result res = request();
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 612);
        EXPECT_EQ(Json(res)["error"], "no such uploadId");
    }
    const std::vector<SeenMultipart> seen = server().MultipartRequests();
    ASSERT_GE(seen.size(), 4u);
    const SeenMultipart& put = seen[seen.size() - 4];  // the first of the four above
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.kind, "part");
    EXPECT_EQ(put.part_number, 4);
    EXPECT_EQ(put.upload_id, id);
    EXPECT_EQ(put.status, 612);
}

// Parts that are not whole 4 MiB blocks: the hash is still the content's etag, and without a
// key the object is named by it.
TEST_F(MultipartUpload, PartsOfOtherSizesAndNoKey) {
    const std::map<int, std::string> parts = {
        {1, Bytes(kMiB, 4)}, {2, Bytes(5 * kMiB + 3, 5)}, {5, Bytes(10, 6)}};
    auto res = UploadWhole(std::nullopt, parts);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const std::string hash = EtagOf(Concat(parts));
    EXPECT_EQ(Json(res), (nlohmann::json{{"hash", hash}, {"key", hash}}));
    std::string stored;
    ASSERT_TRUE(server().ReadObject(hash, &stored));
    EXPECT_TRUE(stored == Concat(parts));
}

TEST_F(MultipartUpload, RefusesAsTheServiceDoes) {
    RunningSandbox other = zolvane_test::StartSandbox();
    ASSERT_TRUE(other.server);
    const std::string bucket = server().bucket();
    const std::string key = "refusals";
    const std::string id = NewUpload(key);
    const std::string part = Path(key) + "/" + id + "/1";
    struct Case {
        const char* name;
        std::string method;
        std::string token;  // empty: no Authorization header
        std::string path;
        std::string body;
        int status;
        std::optional<std::string> md5 = std::nullopt;
    };
    const std::string one_mib = Bytes(kMiB, 7);
    const Case cases[] = {
        {"initiate without a token", "POST", "", Path(key), "", 401},
        {"token of another sandbox", "POST", other.server->IssueToken(bucket, Later()), Path(key),
         "", 401},
        {"expired token", "POST", server().IssueToken(bucket, std::time(nullptr) - 1), Path(key),
         "", 401},
        {"scope of another bucket", "POST", Token("other-bucket"), Path(key), "", 631},
        {"path of another bucket", "POST", Token(), Path(key, "other-bucket"), "", 403},
        {"key not URL-safe Base64", "POST", Token(), "/buckets/" + bucket + "/objects/a+b/uploads",
         "", 400},
        {"key other than the scope's", "POST", Token(bucket + ":other"), Path(key), "", 403},
        {"no key under a key scope", "POST", Token(bucket + ":" + key), Path(std::nullopt), "",
         403},
        {"part number 0", "PUT", Token(), Path(key) + "/" + id + "/0", "x", 400},
        {"part number 10001", "PUT", Token(), Path(key) + "/" + id + "/10001", "x", 400},
        {"part number not a number", "PUT", Token(), Path(key) + "/" + id + "/one", "x", 400},
        {"part of an unknown upload", "PUT", Token(), Path(key) + "/0123abcd/1", "x", 612},
        {"part under another key", "PUT", Token(), Path("other") + "/" + id + "/1", "x", 612},
        {"Content-MD5 of other bytes", "PUT", Token(), part, "x", 406, Md5Of("y")},
        {"Content-MD5 in upper case", "PUT", Token(), part, "hello", 406,
         "5D41402ABC4B2A76B9719D911017C592"},
        {"Content-MD5 right", "PUT", Token(), part, "hello", 200,
         "5d41402abc4b2a76b9719d911017c592"},
        {"part without a token", "PUT", "", part, "x", 401},
        {"list of an unknown upload", "GET", Token(), Path(key) + "/0123abcd", "", 612},
        {"list with max-parts 0", "GET", Token(), Path(key) + "/" + id + "?max-parts=0", "", 400},
        {"list with max-parts 1001", "GET", Token(), Path(key) + "/" + id + "?max-parts=1001", "",
         400},
        {"abort of an unknown upload", "DELETE", Token(), Path(key) + "/0123abcd", "", 612},
        {"complete not JSON", "POST", Token(), Path(key) + "/" + id, "parts", 400},
        {"complete without parts", "POST", Token(), Path(key) + "/" + id, R"({"parts":[]})", 400},
        {"complete with an unknown part", "POST", Token(), Path(key) + "/" + id,
         R"({"parts":[{"etag":"x","partNumber":2}]})", 400},
        {"complete with a wrong etag", "POST", Token(), Path(key) + "/" + id,
         R"({"parts":[{"etag":"x","partNumber":1}]})", 400},
        {"complete of an unknown upload", "POST", Token(), Path(key) + "/0123abcd",
         R"({"parts":[{"etag":"x","partNumber":1}]})", 612},
    };
    for (const Case& c : cases) {
        httplib::Headers headers = c.token.empty() ? httplib::Headers{} : Auth(c.token);
        if (c.md5) headers.emplace("Content-MD5", *c.md5);
        auto client = Client();
        httplib::Result res =
            c.method == "POST" ? client->Post(c.path.c_str(), headers, c.body, "application/json")
            : c.method == "PUT"
                ? client->Put(c.path.c_str(), headers, c.body, "application/octet-stream")
            : c.method == "GET" ? client->Get(c.path.c_str(), headers)
                                : client->Delete(c.path.c_str(), headers);
        ASSERT_TRUE(res) << c.name << ": " << httplib::to_string(res.error());
        EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
        EXPECT_FALSE(res->get_header_value("X-Reqid").empty()) << c.name;
        if (c.status != 200) {
            EXPECT_TRUE(Json(res)["error"].is_string()) << c.name;
        }
    }

    // Completion checks the order and the sizes of the parts it is given.
    ASSERT_EQ(PutPart(key, id, 1, one_mib)->status, 200);
    ASSERT_EQ(PutPart(key, id, 2, Bytes(kMiB - 1, 8))->status, 200);
    ASSERT_EQ(PutPart(key, id, 3, "end")->status, 200);
    const nlohmann::json e1 = EtagOf(one_mib), e2 = EtagOf(Bytes(kMiB - 1, 8)), e3 = EtagOf("end");
    const struct {
        const char* name;
        nlohmann::json parts;
    } lists[] = {
        {"descending", {{{"etag", e2}, {"partNumber", 2}}, {{"etag", e1}, {"partNumber", 1}}}},
        {"a number twice", {{{"etag", e1}, {"partNumber", 1}}, {{"etag", e1}, {"partNumber", 1}}}},
        {"a part under 1 MiB before the last",
         {{{"etag", e1}, {"partNumber", 1}},
          {{"etag", e2}, {"partNumber", 2}},
          {{"etag", e3}, {"partNumber", 3}}}},
    };
    for (const auto& l : lists) {
        auto res = Complete(Token(), Path(key) + "/" + id, {{"parts", l.parts}});
        ASSERT_TRUE(res) << l.name;
        EXPECT_EQ(res->status, 400) << l.name << ": " << res->body;
    }
    // A part of 1 MiB may come before the last; the refused attempts left the upload open.
    auto res = Complete(
        Token(), Path(key) + "/" + id,
        {{"parts", {{{"etag", e1}, {"partNumber", 1}}, {{"etag", e3}, {"partNumber", 3}}}}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    std::string stored;
    ASSERT_TRUE(server().ReadObject(key, &stored));
    EXPECT_TRUE(stored == one_mib + "end");
}

TEST_F(MultipartUpload, InsertOnlyUnderTheBucketOverwriteUnderItsKey) {
    const std::string key = "existing";
    ASSERT_EQ(UploadWhole(key, {{1, "first"}})->status, 200);
    EXPECT_EQ(UploadWhole(key, {{1, "first"}})->status, 200) << "same bytes: nothing changes";

    const std::string id = NewUpload(key);
    auto part = PutPart(key, id, 1, "second");
    ASSERT_EQ(part->status, 200);
    const nlohmann::json body = {{"parts", {{{"etag", Json(part)["etag"]}, {"partNumber", 1}}}}};
    auto res = Complete(Token(), Path(key) + "/" + id, body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 614);
    EXPECT_EQ(Json(res)["error"], "file exists");
    // The refused upload stays open until aborted.
    auto abort = Client()->Delete((Path(key) + "/" + id).c_str(), Auth(Token()));
    ASSERT_TRUE(abort);
    EXPECT_EQ(abort->status, 200);
    EXPECT_EQ(Json(abort), nlohmann::json::object());
    EXPECT_EQ(Complete(Token(), Path(key) + "/" + id, body)->status, 612);

    res = UploadWhole(key, {{1, "second"}}, Token(server().bucket() + ":" + key));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    std::string stored;
    ASSERT_TRUE(server().ReadObject(key, &stored));
    EXPECT_EQ(stored, "second");
}

// Completion bodies are read without building a document: nesting past the client's bound, or
// more parts than an upload can have, is refused; the upload stays open for a good list.
TEST_F(MultipartUpload, CompletionBodiesAreBounded) {
    const std::string key = "bounded completion";
    const std::string id = NewUpload(key);
    ASSERT_EQ(PutPart(key, id, 1, "only part")->status, 200);
    const std::string part = R"({"etag":")" + EtagOf("only part") + R"(","partNumber":1})";
    const std::string parts = R"("parts":[)" + part + "]";
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    std::string many = R"({"parts":[)";
    for (int i = 0; i < 10001; ++i) many += (i ? "," : "") + part;
    many += "]}";
    struct Case {
        const char* name;
        std::string body;
        int status;
        std::string error;  // part of the answer's error
    };
    const Case cases[] = {
        {"4 MiB of [", std::string((4 << 20) - 1, '['), 400, "nests deeper than 64"},
        {"a member nested 64 deep", "{" + parts + R"(,"x":)" + nested(64) + "}", 400,
         "nests deeper than 64"},
        {"a part nested inside", R"({"parts":[{"etag":[[[]]],"partNumber":1}]})", 400,
         "integer partNumber"},
        {"10001 parts", many, 400, "more than 10000 parts"},
        {"parts not a list", R"({"parts":{"partNumber":1}})", 400, "non-empty list"},
        {"a number too large", R"({"parts":[{"etag":"e","partNumber":18446744073709551615}]})",
         400, "invalid part number"},
        {"a member nested 63 deep, and fname", "{" + parts + R"(,"x":)" + nested(63) +
         R"(,"fname":"f.bin","metadata":{"x-qn-meta-a":"b"}})", 200, ""},
    };
    for (const Case& c : cases) {
        auto res = Client()->Post((Path(key) + "/" + id).c_str(), Auth(Token()), c.body,
                                  "application/json");
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
        EXPECT_NE(res->body.find(c.error), std::string::npos) << c.name << ": " << res->body;
    }
}

// A member the sandbox reads, given twice in one object, is refused: a reader of the whole
// document keeps the later value, and the sandbox would have completed another upload than the
// service. Members it does not read may repeat; the upload stays open for a good list.
TEST_F(MultipartUpload, CompletionMembersGivenTwiceAreRefused) {
    const std::string key = "members twice";
    const std::string id = NewUpload(key);
    ASSERT_EQ(PutPart(key, id, 1, "only part")->status, 200);
    const std::string etag = R"("etag":")" + EtagOf("only part") + R"(")";
    const std::string part = "{" + etag + R"(,"partNumber":1})";
    struct Case {
        const char* name;
        std::string body;
        int status;
    };
    const Case cases[] = {
        {"parts, then a number", R"({"parts":[)" + part + R"(],"parts":5})", 400},
        {"a number, then parts", R"({"parts":5,"parts":[)" + part + "]}", 400},
        {"parts twice", R"({"parts":[)" + part + R"(],"parts":[)" + part + "]}", 400},
        {"a second partNumber",
         R"({"parts":[{)" + etag + R"(,"partNumber":1,"partNumber":"x"}]})", 400},
        {"a second etag", R"({"parts":[{)" + etag + R"(,"partNumber":1,"etag":5}]})", 400},
        {"fname twice", R"({"parts":[)" + part + R"(],"fname":"a","fname":5})", 400},
        {"other members twice, at every level",
         R"({"parts":[{)" + etag + R"(,"partNumber":1,"x":1,"x":2}],"y":1,"y":[{"z":1,"z":2}],)"
         R"("fname":"f.bin"})",
         200},
    };
    for (const Case& c : cases) {
        auto res = Client()->Post((Path(key) + "/" + id).c_str(), Auth(Token()), c.body,
                                  "application/json");
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
        if (c.status == 400) {
            EXPECT_NE(res->body.find("given twice"), std::string::npos) << c.name << ": "
                                                                        << res->body;
        }
    }
}

TEST_F(MultipartUpload, ExpiredUploadsAreUnknown) {
    const int requests = server().StorageRequestCount();
    const std::string id = NewUpload("expiring");
    ASSERT_EQ(PutPart("expiring", id, 1, "x")->status, 200);
    ASSERT_GE(server().OpenUploads(), 1);
    server().ExpireUploads();
    EXPECT_EQ(server().OpenUploads(), 0);
    EXPECT_EQ(PutPart("expiring", id, 2, "y")->status, 612);
    EXPECT_EQ(Complete(Token(), Path("expiring") + "/" + id,
                       {{"parts", {{{"etag", EtagOf("x")}, {"partNumber", 1}}}}})
                  ->status,
              612);
    EXPECT_EQ(server().StorageRequestCount(), requests + 4) << "v2 requests are counted";
}

TEST_F(MultipartUpload, ConcurrentUploadsAndParts) {
    constexpr int kUploads = 2, kParts = 4;
    std::vector<std::map<int, std::string>> contents(kUploads);
    std::vector<std::string> ids(kUploads), keys(kUploads);
    for (int u = 0; u < kUploads; ++u) {
        keys[u] = "parallel/" + std::to_string(u);
        ids[u] = NewUpload(keys[u]);
        for (int n = 1; n <= kParts; ++n) contents[u][n] = Bytes(kMiB + n, 10 * u + n);
    }
    std::vector<std::thread> threads;
    std::vector<std::vector<std::string>> etags(kUploads, std::vector<std::string>(kParts + 1));
    for (int u = 0; u < kUploads; ++u) {
        for (int n = 1; n <= kParts; ++n) {
            threads.emplace_back([&, u, n] {
                auto res = PutPart(keys[u], ids[u], n, contents[u][n]);
                if (res && res->status == 200) etags[u][n] = Json(res)["etag"];
            });
        }
    }
    for (auto& t : threads) t.join();
    for (int u = 0; u < kUploads; ++u) {
        nlohmann::json list = nlohmann::json::array();
        for (int n = 1; n <= kParts; ++n) {
            ASSERT_FALSE(etags[u][n].empty()) << u << "/" << n;
            list.push_back({{"etag", etags[u][n]}, {"partNumber", n}});
        }
        auto res = Complete(Token(), Path(keys[u]) + "/" + ids[u], {{"parts", list}});
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
        EXPECT_EQ(Json(res)["hash"], EtagOf(Concat(contents[u])));
    }
}

// returnBody: the reply is the policy's format with the variables filled in, for both uploads.
TEST_F(MultipartUpload, ReturnBodyOfThePolicy) {
    const std::string format =
        R"x({"key":$(key),"hash":$(etag),"h2":"$(hash)","size":$(fsize),"name":$(fname),)x"
        R"x("bucket":"$(bucket)","w":$(imageInfo.width),"in":"<$(x:unknown)>"})x";
    const std::string token = server().IssueToken(server().bucket(), Later(),
                                                  nlohmann::json{{"returnBody", format}}.dump());
    ASSERT_FALSE(token.empty());
    const std::string content = "returned \"body\"";
    const nlohmann::json expected = {{"key", "rb/\"quoted\""}, {"hash", EtagOf(content)},
                                     {"h2", EtagOf(content)},  {"size", content.size()},
                                     {"name", "a.bin"},        {"bucket", server().bucket()},
                                     {"w", nullptr},           {"in", "<>"}};
    auto res = UploadWhole("rb/\"quoted\"", {{1, content}}, token);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(Json(res), expected) << res->body;

    auto form = Client()->Post(
        "/", httplib::MultipartFormDataItems{{"token", token, "", ""},
                                             {"key", "rb/form", "", ""},
                                             {"file", content, "a.bin", "text/plain"}});
    ASSERT_TRUE(form);
    ASSERT_EQ(form->status, 200) << form->body;
    nlohmann::json form_expected = expected;
    form_expected["key"] = "rb/form";
    EXPECT_EQ(Json(form), form_expected) << form->body;
}

TEST_F(MultipartUpload, PartFaults) {
    const std::string key = "faulted parts";
    const std::string id = NewUpload(key);
    StorageFault once;
    once.enabled = true;
    once.part = 2;
    once.status = 503;
    once.error = "busy";
    once.times = 1;
    server().SetStorageFault(once);
    EXPECT_EQ(PutPart(key, id, 1, "a")->status, 200);
    EXPECT_EQ(PutPart(key, id, 2, "b")->status, 503);
    EXPECT_EQ(PutPart(key, id, 2, "b")->status, 200) << "once only";

    StorageFault after;
    after.enabled = true;
    after.after_part = 2;
    after.drop = true;
    server().SetStorageFault(after);
    EXPECT_EQ(PutPart(key, id, 2, "b")->status, 200);
    EXPECT_FALSE(PutPart(key, id, 3, "c"));
    EXPECT_FALSE(PutPart(key, id, 4, "d"));
    const std::vector<SeenMultipart> seen = server().MultipartRequests();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.back().part_number, 4);
    EXPECT_EQ(seen.back().status, 0) << "dropped";
    // Form uploads are not touched by a part's fault.
    auto form =
        Client()->Post("/", httplib::MultipartFormDataItems{{"token", Token(), "", ""},
                                                            {"key", "beside faulted parts", "", ""},
                                                            {"file", "x", "f", "text/plain"}});
    ASSERT_TRUE(form);
    EXPECT_EQ(form->status, 200);
}

// rate= holds each connection to its speed, for form uploads and parts alike.
TEST_F(MultipartUpload, RateCapsEachConnection) {
    StorageFault slow;
    slow.enabled = true;
    slow.rate = 1 << 20;
    server().SetStorageFault(slow);
    const std::string half = Bytes(kMiB / 2, 11);
    const std::string id = NewUpload("slow");
    auto start = std::chrono::steady_clock::now();
    auto res = PutPart("slow", id, 1, half);
    const auto part_took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    start = std::chrono::steady_clock::now();
    auto form = Client()->Post(
        "/", httplib::MultipartFormDataItems{{"token", Token(), "", ""},
                                             {"key", "slow form", "", ""},
                                             {"file", half, "f", "application/octet-stream"}});
    const auto form_took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(form);
    EXPECT_EQ(form->status, 200);
    // Half a MiB at 1 MiB/s cannot take less than half a second (less a little for what the
    // socket buffers hold before the reader sleeps).
    EXPECT_GE(part_took, std::chrono::milliseconds(350));
    EXPECT_GE(form_took, std::chrono::milliseconds(350));
}

// latency= holds every storage answer, whatever the request: the first request of an upload
// and a form upload alike, and an answer that refuses.
TEST_F(MultipartUpload, LatencyHoldsEveryAnswer) {
    StorageFault far;
    far.enabled = true;
    far.latency = std::chrono::milliseconds(300);
    server().SetStorageFault(far);
    const std::string id = NewUpload("far");  // waited too, before the timings below
    const struct {
        const char* name;
        std::function<httplib::Result()> send;
    } requests[] = {
        {"a part", [&] { return PutPart("far", id, 1, "bytes"); }},
        {"a form upload",
         [&] {
             return Client()->Post("/", httplib::MultipartFormDataItems{
                                            {"token", Token(), "", ""},
                                            {"key", "far form", "", ""},
                                            {"file", "x", "f", "text/plain"}});
         }},
        {"a part of no upload", [&] { return PutPart("far", "no-such-upload", 1, "bytes"); }},
    };
    for (const auto& r : requests) {
        SCOPED_TRACE(r.name);
        const auto start = std::chrono::steady_clock::now();
        auto res = r.send();
        ASSERT_TRUE(res);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    }
}

// A token from the record endpoint lives its lifetime, for every kind of storage request. Its
// deadline is a whole second, the last in which it is good: a lifetime of 1 s lasts 1 to 2 s.
TEST_F(MultipartUpload, ShortLivedTokensExpireForEveryStorageRequest) {
    const std::string key = "short-lived";
    const std::string id = NewUpload(key);
    ASSERT_EQ(PutPart(key, id, 1, "part one")->status, 200);

    server().SetTokenLifetime(1);
    const std::int64_t before = std::time(nullptr);
    const std::string token = support::RecordToken(server().record_port(), server().ca_file(),
                                                   server().client_id(), server().param_key());
    const std::int64_t after = std::time(nullptr);
    const std::int64_t deadline = support::TokenDeadline(token);
    EXPECT_GE(deadline, before + 1);
    EXPECT_LE(deadline, after + 1);
    ASSERT_TRUE(support::Eventually([&] { return std::time(nullptr) > deadline; }));

    const nlohmann::json parts = {{"parts", {{{"etag", EtagOf("part one")}, {"partNumber", 1}}}}};
    const struct {
        const char* name;
        std::function<httplib::Result(const std::string&)> send;
    } requests[] = {
        {"a form upload",
         [&](const std::string& t) {
             return Client()->Post(
                 "/", httplib::MultipartFormDataItems{{"token", t, "", ""},
                                                      {"key", "short-lived form", "", ""},
                                                      {"file", "form", "f", "text/plain"}});
         }},
        {"an initiate", [&](const std::string& t) { return Initiate(t, Path(key)); }},
        {"a part",
         [&](const std::string& t) { return Put(t, Path(key) + "/" + id + "/2", "part two"); }},
        {"a completion",
         [&](const std::string& t) { return Complete(t, Path(key) + "/" + id, parts); }},
    };
    for (const auto& r : requests) {
        SCOPED_TRACE(r.name);
        auto res = r.send(token);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 401) << res->body;
        EXPECT_EQ(Json(res), (nlohmann::json{{"error", "expired token"}}));
    }
    std::string stored;
    EXPECT_FALSE(server().ReadObject("short-lived form", &stored));
    EXPECT_FALSE(server().ReadObject(key, &stored));
    // Under a token that lasts the same requests are taken: only the deadline refused them.
    for (const auto& r : requests) {
        SCOPED_TRACE(r.name);
        auto res = r.send(Token());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << res->body;
    }
    ASSERT_TRUE(server().ReadObject(key, &stored));
    EXPECT_EQ(stored, "part one");
}

// A storage request is in flight from its head until its answer goes, the latency's wait
// included. A client sends its next request only once it has its answer, so K clients are never
// more than K in flight; started one after the other, each once the one before waits out its
// latency, they are K at once. (A machine that takes longer than the latency to start the rest
// tries the round again.)
TEST_F(MultipartUpload, PeakInFlightCountsEveryRequestUntilItsAnswer) {
    const std::string key = "peak";
    const std::string id = NewUpload(key);
    StorageFault far;
    far.enabled = true;
    far.latency = std::chrono::milliseconds(300);
    server().SetStorageFault(far);

    int serial = 0;
    // Form uploads and parts, in turn; true once the sandbox has handled it and waits.
    auto start = [&](std::vector<std::thread>* threads, std::size_t i) {
        const int n = ++serial;
        if (i % 2 == 0) {
            const std::string form_key = "peak/" + std::to_string(n);
            threads->emplace_back([form_key] {
                (void)Client()->Post(
                    "/", httplib::MultipartFormDataItems{{"token", Token(), "", ""},
                                                         {"key", form_key, "", ""},
                                                         {"file", "x", "f", "text/plain"}});
            });
            return support::Eventually([&] {
                std::string stored;
                return server().ReadObject(form_key, &stored);
            });
        }
        threads->emplace_back([&key, &id, n] { (void)PutPart(key, id, n, "part"); });
        return support::Eventually([&] {
            for (const SeenMultipart& seen : server().MultipartRequests()) {
                if (seen.kind == "part" && seen.upload_id == id && seen.part_number == n &&
                    seen.status == 200) {
                    return true;
                }
            }
            return false;
        });
    };
    for (std::size_t clients : {1u, 2u, 4u}) {
        SCOPED_TRACE(clients);
        std::size_t peak = 0;
        for (int round = 0; round < 5 && peak != clients; ++round) {
            server().ResetStoragePeak();
            ASSERT_EQ(server().StoragePeakInFlight(), 0u);
            std::vector<std::thread> threads;
            bool handled = true;
            for (std::size_t i = 0; i < clients && handled; ++i) handled = start(&threads, i);
            for (std::thread& t : threads) t.join();
            ASSERT_TRUE(handled);
            peak = server().StoragePeakInFlight();
            EXPECT_LE(peak, clients) << "a request counted after its answer went";
        }
        EXPECT_EQ(peak, clients);
    }

    server().ResetStoragePeak();
    EXPECT_EQ(server().StoragePeakInFlight(), 0u);
    ASSERT_EQ(PutPart(key, id, 1, "again")->status, 200);
    EXPECT_EQ(server().StoragePeakInFlight(), 1u);
}

}  // namespace
}  // namespace sandbox
