// Qiniu_Io_PutFile against the sandbox's storage endpoint, over TLS verified against the
// sandbox's own authority.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/qiniu/qiniu.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

using zolvane_test::ClientEtagOf;
using zolvane_test::kMiB;
using zolvane_test::ScopedLocale;

// Bytes that differ from seed to seed, so that two uploads never share content by accident.
std::string Content(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class PutFileTest : public zolvane_test::SandboxSuite {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SandboxSuite::SetUp());
        Qiniu_Client_InitNoAuth(&client_, 1024);
        clientReady_ = true;
        ASSERT_TRUE(Qiniu_Client_SetUpHost(&client_, server().upload_url().c_str()));
        ASSERT_TRUE(Qiniu_Client_SetCaFile(&client_, server().ca_file().c_str()));
    }

    void TearDown() override {
        if (clientReady_) Qiniu_Client_Cleanup(&client_);
        SandboxSuite::TearDown();
    }

    static std::string WriteFile(const std::string& name, const std::string& content) {
        fs::path path = SuiteDir() / name;
        std::ofstream(path, std::ios::binary).write(content.data(), content.size());
        return path;
    }

    static std::string Token(const std::string& scope = "", std::int64_t deadline = 0) {
        return server().IssueToken(scope.empty() ? server().bucket() : scope,
                                   deadline != 0 ? deadline : Now() + 3600);
    }

    Qiniu_Error Put(const char* key, const std::string& path, const std::string& token = Token(),
                    Qiniu_Io_PutRet* ret = nullptr, Qiniu_Io_PutExtra* extra = nullptr) {
        Qiniu_Io_PutRet unused{};
        return Qiniu_Io_PutFile(&client_, ret != nullptr ? ret : &unused, token.c_str(), key,
                                path.c_str(), extra);
    }

    std::string Header() { return Qiniu_Buffer_CStr(&client_.respHeader); }
    std::string Body() { return Qiniu_Buffer_CStr(&client_.b); }
    std::string BodyError() {
        auto body = nlohmann::json::parse(Body(), nullptr, false);
        if (!body.is_object() || !body.contains("error") || !body["error"].is_string()) return {};
        return body["error"].get<std::string>();
    }

    Qiniu_Client client_;
    bool clientReady_ = false;
};

TEST_F(PutFileTest, StoresTheFileUnderItsKey) {
    struct Case {
        const char* name;
        const char* key;
        std::size_t size;
    };
    const Case cases[] = {
        {"the dialog's default key", "a/testUpload1.jpg", 3000},
        {"non-ASCII and spaces", "照片/停车 场 1 .jpg", 10 * 1024},
        {"empty key", "", 100},
        {"empty file", "empty.bin", 0},
        // Several etag blocks, so that the service's hash of them is compared with ours.
        {"nine MiB", "big/nine.bin", 9 * kMiB + 1},
    };
    std::uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string content = Content(c.size, seed++);
        const std::string path = WriteFile("upload " + std::to_string(seed) + ".jpg", content);
        Qiniu_Io_PutRet ret{};
        Qiniu_Error error = Put(c.key, path, Token(), &ret);
        ASSERT_EQ(error.code, 200) << error.message << "\n" << Body();
        EXPECT_STREQ(error.message, "OK");
        ASSERT_NE(ret.hash, nullptr);
        EXPECT_EQ(ret.hash, ClientEtagOf(content));
        EXPECT_STREQ(ret.key, c.key);

        std::string stored;
        ASSERT_TRUE(server().ReadObject(c.key, &stored));
        EXPECT_TRUE(stored == content);
        EXPECT_EQ(Header().rfind("HTTP/1.1 200", 0), 0u) << Header();
        EXPECT_TRUE(Contains(Body(), ClientEtagOf(content))) << Body();

        sandbox::SeenUpload seen = server().StorageUploads().back();
        EXPECT_EQ(seen.fields, (std::vector<std::string>{"token", "key", "file"}));
        EXPECT_EQ(seen.key, std::optional<std::string>(c.key));
        EXPECT_EQ(seen.filename, fs::path(path).filename().string());
        EXPECT_EQ(seen.file_size, c.size);
    }
}

TEST_F(PutFileTest, NarrowTextInAGbkCodePageReachesTheServiceAsUtf8) {
    const std::string content = Content(2000, 77);
    // "照片.jpg" under a GBK ANSI code page, as the dialog hands it over.
    const std::string gbkKey = "gbk/\xd5\xd5\xc6\xac.jpg";
    const std::string gbkName = "\xd5\xd5\xc6\xac.jpg";
    const std::string path = WriteFile(gbkName, content);
    Qiniu_Io_PutRet ret{};
    Qiniu_Error error{};
    {
        ScopedLocale gbk("zh_CN.GBK");
        ASSERT_TRUE(gbk.ok());
        error = Put(gbkKey.c_str(), path, Token(), &ret);
    }
    ASSERT_EQ(error.code, 200) << error.message << "\n" << Body();

    std::string stored;
    ASSERT_TRUE(server().ReadObject("gbk/照片.jpg", &stored));
    EXPECT_TRUE(stored == content);
    EXPECT_EQ(server().StorageUploads().back().filename, "照片.jpg");
}

TEST_F(PutFileTest, NullKeyLetsTheServiceNameTheObjectByItsHash) {
    const std::string content = Content(5000, 101);
    Qiniu_Io_PutRet ret{};
    Qiniu_Error error = Put(nullptr, WriteFile("nameless.jpg", content), Token(), &ret);
    ASSERT_EQ(error.code, 200) << error.message;
    EXPECT_EQ(ret.key, ClientEtagOf(content));
    EXPECT_STREQ(ret.key, ret.hash);

    std::string stored;
    ASSERT_TRUE(server().ReadObject(ClientEtagOf(content), &stored));
    EXPECT_TRUE(stored == content);
    sandbox::SeenUpload seen = server().StorageUploads().back();
    EXPECT_EQ(seen.fields, (std::vector<std::string>{"token", "file"}));
    EXPECT_FALSE(seen.key.has_value());
}

TEST_F(PutFileTest, LocalFileProblemsFailBeforeAnyRequest) {
    // Fill the buffers first, so that the failure is seen to empty them.
    ASSERT_EQ(Put("before-local.jpg", WriteFile("before-local.jpg", Content(10, 201))).code, 200);

    const std::string unreadable = WriteFile("unreadable.jpg", "secret");
    fs::permissions(unreadable, fs::perms::none);
    fs::create_directories(SuiteDir() / "a-directory.jpg");
    struct Case {
        std::string path;
        const char* reason;
        bool skip;
    };
    const Case cases[] = {
        {(SuiteDir() / "no such dir" / "scap.jpg").string(), "No such file or directory", false},
        {"", "No such file or directory", false},
        {(SuiteDir() / "a-directory.jpg").string(), "not a regular file", false},
        // The superuser reads any file.
        {unreadable, "Permission denied", geteuid() == 0},
    };
    for (const Case& c : cases) {
        if (c.skip) continue;
        SCOPED_TRACE(c.path);
        const int requests = server().StorageRequestCount();
        Qiniu_Io_PutRet ret{};
        Qiniu_Error error = Put("local.jpg", c.path, Token(), &ret);
        EXPECT_EQ(error.code, Qiniu_Err_LocalFile);
        EXPECT_TRUE(Contains(error.message, "\"" + c.path + "\"")) << error.message;
        EXPECT_TRUE(Contains(error.message, c.reason)) << error.message;
        EXPECT_EQ(server().StorageRequestCount(), requests);
        EXPECT_EQ(Header(), "");
        EXPECT_EQ(Body(), "");
        EXPECT_EQ(ret.hash, nullptr);
    }
}

TEST_F(PutFileTest, RefusedUploadsKeepTheServicesStatusAndText) {
    std::string forged = Token();
    // The sign is the middle part; change one of its characters.
    std::size_t sign_at = forged.find(':') + 1;
    forged[sign_at] = forged[sign_at] == 'A' ? 'B' : 'A';
    struct Case {
        const char* name;
        std::string token;
        const char* key;
        int code;
    };
    const Case cases[] = {
        {"not a token", "garbage", "refused/1.jpg", 401},
        {"empty token", "", "refused/2.jpg", 401},
        {"forged sign", forged, "refused/3.jpg", 401},
        {"expired", Token("", Now() - 60), "refused/4.jpg", 401},
        {"scope of another key", Token(server().bucket() + ":refused/allowed.jpg"), "refused/5.jpg",
         403},
        {"another bucket", Token("no-such-bucket"), "refused/6.jpg", 631},
    };
    const std::string path = WriteFile("refused.jpg", Content(2000, 301));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Qiniu_Io_PutRet ret{};
        Qiniu_Error error = Put(c.key, path, c.token, &ret);
        EXPECT_EQ(error.code, c.code);
        EXPECT_FALSE(BodyError().empty()) << Body();
        EXPECT_EQ(error.message, BodyError());
        EXPECT_EQ(Header().rfind("HTTP/1.1 " + std::to_string(c.code), 0), 0u) << Header();
        EXPECT_TRUE(Contains(Header(), "X-Reqid") || Contains(Header(), "x-reqid")) << Header();
        EXPECT_EQ(ret.hash, nullptr);
        if (!c.token.empty()) {
            EXPECT_FALSE(Contains(error.message, c.token));
        }
        std::string stored;
        EXPECT_FALSE(server().ReadObject(c.key, &stored));
    }
}

TEST_F(PutFileTest, InsertOnlyScopeRefusesOtherContentUnderAnExistingKey) {
    const std::string first = Content(4000, 401);
    const std::string second = Content(4000, 402);
    const std::string first_path = WriteFile("first.jpg", first);
    const std::string second_path = WriteFile("second.jpg", second);
    ASSERT_EQ(Put("taken.jpg", first_path).code, 200);
    EXPECT_EQ(Put("taken.jpg", first_path).code, 200) << "the same content again is no conflict";

    Qiniu_Error error = Put("taken.jpg", second_path);
    EXPECT_EQ(error.code, 614);
    EXPECT_EQ(error.message, BodyError());
    std::string stored;
    ASSERT_TRUE(server().ReadObject("taken.jpg", &stored));
    EXPECT_TRUE(stored == first);

    // A token scoped to the key itself may overwrite it.
    error = Put("taken.jpg", second_path, Token(server().bucket() + ":taken.jpg"));
    EXPECT_EQ(error.code, 200) << error.message;
    ASSERT_TRUE(server().ReadObject("taken.jpg", &stored));
    EXPECT_TRUE(stored == second);
}

TEST_F(PutFileTest, ServiceErrorsKeepTheirStatusAndText) {
    struct Case {
        int status;
        const char* error;
    };
    const Case cases[] = {{599, "storage is out of order"}, {503, "busy"}, {500, "内部错误"}};
    const std::string path = WriteFile("fault.jpg", Content(1000, 501));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        sandbox::StorageFault fault;
        fault.enabled = true;
        fault.status = c.status;
        fault.error = c.error;
        server().SetStorageFault(fault);
        Qiniu_Error error = Put("fault.jpg", path);
        EXPECT_EQ(error.code, c.status);
        EXPECT_STREQ(error.message, c.error);
        EXPECT_EQ(Header().rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << Header();
    }
}

TEST_F(PutFileTest, WrongHashInTheReplyIsDetected) {
    sandbox::StorageFault fault;
    fault.enabled = true;
    fault.wrong_hash = true;
    server().SetStorageFault(fault);
    Qiniu_Io_PutRet ret{};
    Qiniu_Error error =
        Put("wrong-hash.jpg", WriteFile("wrong-hash.jpg", Content(6000, 601)), Token(), &ret);
    EXPECT_EQ(error.code, Qiniu_Err_HashMismatch);
    EXPECT_TRUE(Contains(error.message, "differs")) << error.message;
    EXPECT_EQ(ret.hash, nullptr);
    // The answer that failed the check is there to be read.
    EXPECT_EQ(Header().rfind("HTTP/1.1 200", 0), 0u) << Header();
    EXPECT_TRUE(Contains(Body(), "\"hash\"")) << Body();
}

TEST_F(PutFileTest, BuffersHoldTheLastExchangeAndEmptyWithoutAnAnswer) {
    const std::string path = WriteFile("sequence.jpg", Content(3000, 701));
    ASSERT_EQ(Put("sequence.jpg", path).code, 200);
    EXPECT_EQ(Header().rfind("HTTP/1.1 200", 0), 0u);

    Qiniu_Error error = Put("sequence-2.jpg", path, "garbage");
    ASSERT_EQ(error.code, 401);
    EXPECT_EQ(Header().rfind("HTTP/1.1 401", 0), 0u) << Header();
    EXPECT_FALSE(Contains(Header(), " 200 ")) << Header();
    EXPECT_FALSE(Contains(Body(), "\"hash\"")) << Body();

    sandbox::StorageFault fault;
    fault.enabled = true;
    fault.drop = true;
    server().SetStorageFault(fault);
    error = Put("sequence-3.jpg", path);
    EXPECT_EQ(error.code, Qiniu_Err_NoResponse);
    EXPECT_STRNE(error.message, "");
    EXPECT_EQ(Header(), "");
    EXPECT_EQ(Body(), "");
}

// Failures before any HTTP answer: nothing listens, the peer's certificate is not trusted, or
// the URL would send the token in the clear.
TEST_F(PutFileTest, UnreachableOrUntrustedServiceGivesNoResponse) {
    zolvane_test::RunningSandbox running = zolvane_test::StartSandbox();
    ASSERT_TRUE(running.server);
    const sandbox::Sandbox& other = *running.server;

    struct Case {
        const char* name;
        std::string url;
        std::optional<std::string> ca_file;
        int code;
        const char* message;
    };
    const std::string url = server().upload_url();
    const Case cases[] = {
        {"nothing listens", "https://127.0.0.1:" + std::to_string(zolvane_test::RefusedPort()),
         server().ca_file(), Qiniu_Err_NoResponse, "onnect"},
        {"another authority", url, other.ca_file(), Qiniu_Err_NoResponse, "certificate"},
        {"the system's authorities", url, std::nullopt, Qiniu_Err_NoResponse, "certificate"},
        {"plain HTTP", "http://127.0.0.1:" + std::to_string(server().storage_port()),
         server().ca_file(), Qiniu_Err_Settings, "https://"},
    };
    const std::string path = WriteFile("unreachable.jpg", Content(100, 801));
    const std::string token = Token();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Qiniu_Client_SetUpHost(&client_, c.url.c_str()));
        ASSERT_TRUE(Qiniu_Client_SetCaFile(&client_, c.ca_file ? c.ca_file->c_str() : nullptr));
        const int requests = server().StorageRequestCount();
        Qiniu_Error error = Put("unreachable.jpg", path, token);
        EXPECT_EQ(error.code, c.code);
        EXPECT_TRUE(Contains(error.message, c.message)) << error.message;
        EXPECT_FALSE(Contains(error.message, token));
        EXPECT_EQ(server().StorageRequestCount(), requests);
        EXPECT_EQ(Header(), "");
        EXPECT_EQ(Body(), "");
    }
}

TEST_F(PutFileTest, StalledServiceFailsAfterTheNoProgressBound) {
    // A sandbox of its own: stopping it ends the stalled answer at once.
    zolvane_test::RunningSandbox running = zolvane_test::StartSandbox();
    ASSERT_TRUE(running.server);
    sandbox::Sandbox& stalled = *running.server;
    sandbox::StorageFault fault;
    fault.enabled = true;
    fault.delay = std::chrono::minutes(5);
    stalled.SetStorageFault(fault);
    ASSERT_TRUE(Qiniu_Client_SetUpHost(&client_, stalled.upload_url().c_str()));
    ASSERT_TRUE(Qiniu_Client_SetCaFile(&client_, stalled.ca_file().c_str()));

    client_.stallSeconds = 2;
    const auto start = std::chrono::steady_clock::now();
    Qiniu_Error error = Qiniu_Io_PutFile(
        &client_, nullptr, stalled.IssueToken(stalled.bucket(), Now() + 3600).c_str(), "stall.jpg",
        WriteFile("stall.jpg", Content(100 * 1024, 901)).c_str(), nullptr);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(error.code, Qiniu_Err_NoResponse);
    EXPECT_STRNE(error.message, "");
    EXPECT_LT(elapsed, std::chrono::seconds(30));
    EXPECT_EQ(Header(), "");
    EXPECT_EQ(Body(), "");
}

void CountProgress(void* recvr, std::int64_t sent, std::int64_t total) {
    static_cast<std::vector<std::pair<std::int64_t, std::int64_t>>*>(recvr)->emplace_back(sent,
                                                                                          total);
}

TEST_F(PutFileTest, ProgressIsReportedUpToTheWholeRequest) {
    const std::string content = Content(3 * kMiB, 1001);
    std::vector<std::pair<std::int64_t, std::int64_t>> seen;
    Qiniu_Io_PutExtra extra{CountProgress, &seen, nullptr};
    ASSERT_EQ(
        Put("progress.bin", WriteFile("progress.bin", content), Token(), nullptr, &extra).code,
        200);
    ASSERT_FALSE(seen.empty());
    EXPECT_GT(seen.back().second, static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(seen.back().first, seen.back().second);
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1].first, seen[i].first);
}

}  // namespace
