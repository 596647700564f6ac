// Qiniu_Io_PutFile against the sandbox's storage endpoint, over TLS verified against the
// sandbox's own authority.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/qiniu/client_test_support.h"
#include "platform/qiniu/qiniu.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

using qiniu_test::Contains;
using zolvane_test::ClientEtagOf;
using zolvane_test::Content;
using zolvane_test::NowSeconds;
using zolvane_test::kMiB;
using zolvane_test::ScopedLocale;

class PutFileTest : public qiniu_test::ClientSuite {
protected:
    Qiniu_Error Put(const char* key, const std::string& path, const std::string& token = Token(),
                    Qiniu_Io_PutRet* ret = nullptr, Qiniu_Io_PutExtra* extra = nullptr) {
        Qiniu_Io_PutRet unused{};
        return Qiniu_Io_PutFile(&client_, ret != nullptr ? ret : &unused, token.c_str(), key,
                                path.c_str(), extra);
    }

    std::string BodyError() {
        auto body = nlohmann::json::parse(Body(), nullptr, false);
        if (!body.is_object() || !body.contains("error") || !body["error"].is_string()) return {};
        return body["error"].get<std::string>();
    }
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
    const std::string fifo = (SuiteDir() / "a-fifo.jpg").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        const char* reason;
        bool skip;
    };
    const Case cases[] = {
        {(SuiteDir() / "no such dir" / "scap.jpg").string(), "No such file or directory", false},
        {"", "No such file or directory", false},
        {(SuiteDir() / "a-directory.jpg").string(), "it is a directory, not a regular file", false},
        {fifo, "it is a FIFO (named pipe), not a regular file", false},
        {"/dev/zero", "it is a character device, not a regular file", false},
        // States 0 bytes, holds more: it would be stored as an empty object.
        {"/proc/self/status", "more than its stated size of 0 bytes", false},
        // The superuser reads any file.
        {unreadable, "Permission denied", geteuid() == 0},
    };
    for (const Case& c : cases) {
        if (c.skip) continue;
        SCOPED_TRACE(c.path);
        const int requests = server().StorageRequestCount();
        Qiniu_Io_PutRet ret{};
        // On a thread of its own, so that a call blocked in open() fails the test instead of
        // hanging it: a writer then opens the FIFO and releases it.
        auto put =
            std::async(std::launch::async, [&] { return Put("local.jpg", c.path, Token(), &ret); });
        if (put.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
            ADD_FAILURE() << "the upload blocked on " << c.path;
            const int writer = ::open(c.path.c_str(), O_WRONLY | O_NONBLOCK);
            put.wait();
            if (writer >= 0) ::close(writer);
        }
        Qiniu_Error error = put.get();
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
        {"expired", Token("", NowSeconds() - 60), "refused/4.jpg", 401},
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
        &client_, nullptr, stalled.IssueToken(stalled.bucket(), NowSeconds() + 3600).c_str(), "stall.jpg",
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
    Qiniu_Io_PutExtra extra{CountProgress, &seen, nullptr, 0, nullptr, 0};
    ASSERT_EQ(
        Put("progress.bin", WriteFile("progress.bin", content), Token(), nullptr, &extra).code,
        200);
    ASSERT_FALSE(seen.empty());
    EXPECT_GT(seen.back().second, static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(seen.back().first, seen.back().second);
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1].first, seen[i].first);
}

void GrowFile(void* recvr, std::int64_t sent, std::int64_t) {
    auto* path = static_cast<std::string*>(recvr);
    if (sent == 0 || path->empty()) return;
    std::ofstream(*path, std::ios::binary | std::ios::app) << "more";
    path->clear();
}

// Other bytes of the same size, written over the file where it is.
void RewriteFileInPlace(void* recvr, std::int64_t sent, std::int64_t) {
    auto* path = static_cast<std::string*>(recvr);
    if (sent == 0 || path->empty()) return;
    zolvane_test::RewriteInPlace(*path, std::string(fs::file_size(*path), 'r'));
    path->clear();
}

void ShrinkFile(void* recvr, std::int64_t sent, std::int64_t) {
    auto* path = static_cast<std::string*>(recvr);
    if (sent == 0 || path->empty()) return;
    fs::resize_file(*path, fs::file_size(*path) / 2);
    path->clear();
}

// The file changes once the first bytes are on their way: what would arrive is not the file, so
// the upload ends before its last byte and nothing is stored.
TEST_F(PutFileTest, FileThatChangesWhileSentIsNotStored) {
    const struct {
        const char* name;
        void (*change)(void*, std::int64_t, std::int64_t);
        const char* reason;
    } cases[] = {
        {"grows", GrowFile, "more than its stated size"},
        {"shrinks", ShrinkFile, "became shorter while it was being sent"},
        {"is rewritten in place", RewriteFileInPlace, "modified while it was read"},
    };
    std::uint32_t seed = 1101;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = std::string("changing/") + c.name + ".bin";
        const std::string path = WriteFile(std::string(c.name) + ".bin", Content(8 * kMiB, seed++));
        std::string to_change = path;
        Qiniu_Io_PutExtra extra{c.change, &to_change, nullptr, 0, nullptr, 0};
        Qiniu_Error error = Put(key.c_str(), path, Token(), nullptr, &extra);
        EXPECT_TRUE(to_change.empty()) << "the file was not changed";
        EXPECT_EQ(error.code, Qiniu_Err_LocalFile) << error.message;
        EXPECT_TRUE(Contains(error.message, "cannot read local file \"" + path + "\""))
            << error.message;
        EXPECT_TRUE(Contains(error.message, c.reason)) << error.message;
        std::string stored;
        EXPECT_FALSE(server().ReadObject(key, &stored));
    }
}

// Many small files one after another: each after the first goes on the connection and TLS
// session the client already has, not on a new handshake. An exchange that ends early (the
// service refuses the upload before reading all of it and closes the connection; the caller
// cancels) leaves nothing that fails the next upload, which goes on a new connection.
TEST_F(PutFileTest, SuccessiveUploadsOnOneClientShareOneConnection) {
    const std::string path = WriteFile("successive.jpg", Content(64 << 10, 1401));
    const std::size_t before = server().StorageConnectionCount();
    for (int i = 0; i < 8; ++i) {
        const std::string key = "successive/" + std::to_string(i) + ".jpg";
        Qiniu_Error error = Put(key.c_str(), path);
        ASSERT_EQ(error.code, 200) << i << ": " << error.message;
    }
    EXPECT_EQ(server().StorageConnectionCount(), before + 1);

    Qiniu_Error error = Put("successive/refused.jpg", path, "garbage");
    EXPECT_EQ(error.code, 401) << error.message;
    error = Put("successive/after-refused.jpg", path);
    EXPECT_EQ(error.code, 200) << error.message;
    std::atomic<int> cancelled{1};
    Qiniu_Io_PutExtra extra{};
    extra.cancel = &cancelled;
    error = Put("successive/cancelled.jpg", path, Token(), nullptr, &extra);
    EXPECT_EQ(error.code, Qiniu_Err_Cancelled) << error.message;
    error = Put("successive/after-cancelled.jpg", path);
    EXPECT_EQ(error.code, 200) << error.message;
}

// An open connection was verified against the authority the client trusted then; an upload after
// the client was given another trust store is verified against that one, and one the sandbox's
// certificate does not satisfy fails without a request, though the verified connection is open.
TEST_F(PutFileTest, TrustStoreChangedBetweenUploadsIsHonoured) {
    zolvane_test::RunningSandbox running = zolvane_test::StartSandbox();
    ASSERT_TRUE(running.server);
    const std::string path = WriteFile("trust.jpg", Content(1000, 1402));
    ASSERT_EQ(Put("trust/first.jpg", path).code, 200);
    const std::size_t connections = server().StorageConnectionCount();

    ASSERT_TRUE(Qiniu_Client_SetCaFile(&client_, running.server->ca_file().c_str()));
    const int requests = server().StorageRequestCount();
    Qiniu_Error error = Put("trust/untrusted.jpg", path);
    EXPECT_EQ(error.code, Qiniu_Err_NoResponse) << error.message;
    EXPECT_TRUE(Contains(error.message, "certificate")) << error.message;
    EXPECT_EQ(server().StorageRequestCount(), requests);
    std::string stored;
    EXPECT_FALSE(server().ReadObject("trust/untrusted.jpg", &stored));
    EXPECT_EQ(server().StorageConnectionCount(), connections + 1) << "a handshake of its own";

    // The host changes with its authority: the upload goes there, then back again.
    ASSERT_TRUE(Qiniu_Client_SetUpHost(&client_, running.server->upload_url().c_str()));
    const std::string other_token =
        running.server->IssueToken(running.server->bucket(), NowSeconds() + 3600);
    ASSERT_EQ(Put("trust/elsewhere.jpg", path, other_token).code, 200);
    EXPECT_TRUE(running.server->ReadObject("trust/elsewhere.jpg", &stored));
    EXPECT_FALSE(server().ReadObject("trust/elsewhere.jpg", &stored));
    ASSERT_TRUE(Qiniu_Client_SetUpHost(&client_, server().upload_url().c_str()));
    ASSERT_TRUE(Qiniu_Client_SetCaFile(&client_, server().ca_file().c_str()));
    ASSERT_EQ(Put("trust/back.jpg", path).code, 200);
    EXPECT_TRUE(server().ReadObject("trust/back.jpg", &stored));
}

// The sandbox closes a kept-alive connection that brings no request within a second, as a
// service does after its own keep-alive time: the next upload goes on a new connection instead of
// failing on the dead one.
TEST_F(PutFileTest, IdleConnectionThePeerClosedDoesNotFailTheNextUpload) {
    const std::string path = WriteFile("idle.jpg", Content(64 << 10, 1403));
    const std::size_t before = server().StorageConnectionCount();
    for (int i = 0; i < 2; ++i) {
        const std::string key = "idle/" + std::to_string(i) + ".jpg";
        Qiniu_Error error = Put(key.c_str(), path);
        ASSERT_EQ(error.code, 200) << i << ": " << error.message;
        EXPECT_EQ(server().StorageConnectionCount(), before + 1 + i);
        // Past the sandbox's keep-alive time (1 s), so that it has closed the connection.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
}

// A key with a byte sequence the locale does not define would be stored under another key (its
// bad bytes replaced): it is refused, and nothing reaches the service.
TEST_F(PutFileTest, KeyThatIsNotValidTextIsRefusedBeforeAnyRequest) {
    const struct {
        const char* locale;
        const char* key;
        const char* shown;
    } cases[] = {
        {"C.UTF-8", "bad\xffkey", "\"bad\\xffkey\""},
        {"C.UTF-8", "cut/\xe7\x85", "\"cut/\\xe7\\x85\""},
        // The message is UTF-8, whatever the key's code page.
        {"zh_CN.GBK", "gbk/\xd5\xd5\xc6", "\"gbk/照\\xc6\""},
    };
    const std::string path = WriteFile("invalid-key.jpg", Content(1000, 1201));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        const int requests = server().StorageRequestCount();
        Qiniu_Io_PutRet ret{};
        Qiniu_Error error{};
        {
            ScopedLocale locale(c.locale);
            ASSERT_TRUE(locale.ok()) << c.locale;
            error = Put(c.key, path, Token(), &ret);
        }
        EXPECT_EQ(error.code, Qiniu_Err_InvalidKey) << error.message;
        EXPECT_TRUE(Contains(error.message, "the key " + std::string(c.shown))) << error.message;
        EXPECT_EQ(server().StorageRequestCount(), requests);
        EXPECT_EQ(ret.hash, nullptr);
    }
}

// A storage service of the test's own over TLS with the sandbox's certificate: it answers every
// upload as `answer` says.
class HostileStorage {
public:
    using Answer = std::function<void(httplib::Response&)>;

    explicit HostileStorage(const sandbox::Sandbox& box) : peer_(box) {
        peer_.server().Post("/", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex_);
            answer_(res);
        });
        peer_.Start();
    }
    bool ok() const { return peer_.ok(); }
    std::string url() const { return peer_.url(); }
    void SetAnswer(Answer answer) {
        std::lock_guard<std::mutex> lock(mutex_);
        answer_ = std::move(answer);
    }

private:
    std::mutex mutex_;
    Answer answer_;
    qiniu_test::TlsPeer peer_;  // last: it stops before what its handler uses goes
};

TEST_F(PutFileTest, HostileAnswersAreNotTakenForSuccess) {
    HostileStorage hostile(server());
    ASSERT_TRUE(hostile.ok());
    ASSERT_TRUE(Qiniu_Client_SetUpHost(&client_, hostile.url().c_str()));
    const std::string content = Content(3000, 1301);
    const std::string etag = ClientEtagOf(content);
    const std::string path = WriteFile("hostile.jpg", content);

    auto json = [](std::string body) {
        return [body](httplib::Response& res) { res.set_content(body, "application/json"); };
    };
    auto headers = [&etag](int count, std::size_t size) {
        return [=](httplib::Response& res) {
            for (int i = 0; i < count; ++i) {
                res.set_header("X-Filler-" + std::to_string(i), std::string(size, 'h'));
            }
            res.set_content(R"({"hash":")" + etag + R"(","key":"k"})", "application/json");
        };
    };
    auto drip = [](httplib::Response& res) {
        res.set_chunked_content_provider("application/json",
                                         [](std::size_t, httplib::DataSink& sink) {
                                             for (int i = 0; i < 60; ++i) {
                                                 if (!sink.write("  ", 2)) return false;
                                                 std::this_thread::sleep_for(
                                                     std::chrono::seconds(1));
                                             }
                                             sink.done();
                                             return true;
                                         });
    };
    // A policy whose returnBody makes the 200 body the policy's own:
    // {"scope":"b","returnBody":"{\"w\":$(imageInfo.width)}"}
    const std::string custom =
        "ak:sig:eyJzY29wZSI6ImIiLCJyZXR1cm5Cb2R5Ijoie1wid1wiOiQoaW1hZ2VJbmZvLndpZHRoKX0ifQ";
    const struct {
        const char* name;
        HostileStorage::Answer answer;
        int code;
        const char* message;
        std::string token;  // empty: a token without returnBody
    } cases[] = {
        {"the answer asked for", json(R"({"hash":")" + etag + R"(","key":"k"})"), 200, "OK", ""},
        {"an empty object", json("{}"), Qiniu_Err_BadReply, "without the stored file's hash", ""},
        {"no hash", json(R"({"key":"k"})"), Qiniu_Err_BadReply, "without the stored file's hash",
         ""},
        {"no key", json(R"({"hash":")" + etag + R"("})"), Qiniu_Err_BadReply,
         "without the stored file's key", ""},
        {"another key", json(R"({"hash":")" + etag + R"(","key":"elsewhere"})"),
         Qiniu_Err_KeyMismatch, "under the key \"elsewhere\", not under the key sent, \"k\"", ""},
        {"returnBody's own body", json(R"({"w":640})"), 200, "OK", custom},
        {"returnBody's body with another key", json(R"({"w":640,"key":"elsewhere"})"),
         Qiniu_Err_KeyMismatch, "\"elsewhere\"", custom},
        // Past our cap on the header block and libcurl's own (300 KiB), in short lines.
        {"many headers", headers(4000, 100), Qiniu_Err_BadReply, "response header too large", ""},
        // One line past libcurl's own limit of a header line, which it calls running out of memory.
        {"one huge header", headers(1, 200 * 1024), Qiniu_Err_BadReply, "response header too large",
         ""},

        // An answer two bytes a second never stalls; its deadline ends it.
        {"answer dripped", drip, Qiniu_Err_NoResponse, "within 2 s", ""},
    };
    client_.answerSeconds = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hostile.SetAnswer(c.answer);
        Qiniu_Io_PutRet ret{};
        Qiniu_Error error = Put("k", path, c.token.empty() ? Token() : c.token, &ret);
        EXPECT_EQ(error.code, c.code) << error.message;
        EXPECT_TRUE(Contains(error.message, c.message)) << error.message;
        EXPECT_FALSE(Contains(error.message, "out of memory")) << error.message;
        EXPECT_FALSE(Contains(error.message, "Out of memory")) << error.message;
        if (c.code != 200) {
            EXPECT_EQ(ret.hash, nullptr);
        }
    }
}

}  // namespace
