// Qiniu_Rio_PutFile against the sandbox's storage endpoint, over TLS verified against the
// sandbox's own authority.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/qiniu/qiniu.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

using zolvane_test::ClientEtagOf;
using zolvane_test::kMiB;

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

class RioPutFileTest : public zolvane_test::SandboxSuite {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SandboxSuite::SetUp());
        Qiniu_Client_InitNoAuth(&client_, 1024);
        clientReady_ = true;
        ASSERT_TRUE(Qiniu_Client_SetUpHost(&client_, server().upload_url().c_str()));
        ASSERT_TRUE(Qiniu_Client_SetCaFile(&client_, server().ca_file().c_str()));
        records_ = SuiteDir() / ("records-" + std::to_string(++testNumber_));
        extra_.recordDir = records_.c_str();
    }

    void TearDown() override {
        if (clientReady_) Qiniu_Client_Cleanup(&client_);
        SandboxSuite::TearDown();
    }

    static std::string WriteFile(const std::string& name, const std::string& content) {
        fs::path path = SuiteDir() / name;
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(content.data(), static_cast<std::streamsize>(content.size()));
        return path;
    }

    static std::string Token(const std::string& scope = "") {
        return server().IssueToken(scope.empty() ? server().bucket() : scope, Now() + 3600);
    }

    Qiniu_Error Put(const char* key, const std::string& path, const std::string& token = Token(),
                    Qiniu_Io_PutRet* ret = nullptr) {
        Qiniu_Io_PutRet unused{};
        return Qiniu_Rio_PutFile(&client_, ret != nullptr ? ret : &unused, token.c_str(), key,
                                 path.c_str(), &extra_);
    }

    // The resume records left in this test's folder.
    std::vector<fs::path> Records() const {
        std::vector<fs::path> found;
        if (!fs::exists(records_)) return found;
        for (const auto& entry : fs::directory_iterator(records_)) found.push_back(entry.path());
        return found;
    }

    std::string Header() { return Qiniu_Buffer_CStr(&client_.respHeader); }
    std::string Body() { return Qiniu_Buffer_CStr(&client_.b); }

    Qiniu_Client client_;
    bool clientReady_ = false;
    Qiniu_Rio_PutExtra extra_{};
    fs::path records_;
    static inline int testNumber_ = 0;
};

TEST_F(RioPutFileTest, ProblemsFoundBeforeAnyRequestSendNothing) {
    // Fill the buffers first, so that the failure is seen to empty them.
    ASSERT_EQ(Qiniu_Io_PutFile(&client_, nullptr, Token().c_str(), "before.jpg",
                               WriteFile("before.jpg", "x").c_str(), nullptr)
                  .code,
              200);
    fs::create_directories(SuiteDir() / "a-directory.bin");
    const std::string file = WriteFile("preflight.bin", Content(5 * kMiB, 3));
    const std::string blocker = WriteFile("not-a-folder", "x");
    struct Case {
        const char* name;
        const char* token;  // null: no token
        std::string path;
        int partsInFlight;
        std::string recordDir;
        int code;
        const char* message;
    };
    const std::string token = Token();
    const std::string none;
    const Case cases[] = {
        {"no token", nullptr, file, 0, none, Qiniu_Err_InvalidArgument, "no upload token"},
        {"not a token", "garbage", file, 0, none, Qiniu_Err_InvalidArgument, "upload token"},
        {"no such file", token.c_str(), (SuiteDir() / "absent.bin").string(), 0, none,
         Qiniu_Err_LocalFile, "No such file or directory"},
        {"a folder", token.c_str(), (SuiteDir() / "a-directory.bin").string(), 0, none,
         Qiniu_Err_LocalFile, "not a regular file"},
        {"17 parts in flight", token.c_str(), file, 17, none, Qiniu_Err_InvalidArgument, "16"},
        {"-1 parts in flight", token.c_str(), file, -1, none, Qiniu_Err_InvalidArgument, "16"},
        {"records under a file", token.c_str(), file, 0, blocker + "/records",
         Qiniu_Err_ResumeRecord, "not-a-folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int requests = server().StorageRequestCount();
        extra_.partsInFlight = c.partsInFlight;
        extra_.recordDir = c.recordDir.empty() ? records_.c_str() : c.recordDir.c_str();
        Qiniu_Io_PutRet ret{};
        Qiniu_Error error =
            Qiniu_Rio_PutFile(&client_, &ret, c.token, "preflight.bin", c.path.c_str(), &extra_);
        EXPECT_EQ(error.code, c.code);
        EXPECT_TRUE(Contains(error.message, c.message)) << error.message;
        EXPECT_FALSE(Contains(error.message, token.substr(token.rfind(':') + 1)));
        EXPECT_EQ(server().StorageRequestCount(), requests);
        EXPECT_EQ(Header(), "");
        EXPECT_EQ(Body(), "");
        EXPECT_EQ(ret.hash, nullptr);
    }
    extra_ = Qiniu_Rio_PutExtra{};
    extra_.recordDir = records_.c_str();
    ASSERT_TRUE(Qiniu_Client_SetUpHost(&client_, "http://127.0.0.1:9"));
    Qiniu_Error error = Put("preflight.bin", file);
    EXPECT_EQ(error.code, Qiniu_Err_Settings);
    EXPECT_TRUE(Contains(error.message, "https://")) << error.message;
    EXPECT_EQ(Qiniu_Rio_PutFile(nullptr, nullptr, "t", "k", file.c_str(), nullptr).code,
              Qiniu_Err_InvalidArgument);
}

// A flag the progress callback sets, as a user's cancel button would.
struct CancelOnProgress {
    std::atomic<int> flag{0};
    std::int64_t after = 0;  // bytes sent before the flag is set
    std::vector<std::int64_t> sent;
};

void SetFlagAfter(void* recvr, std::int64_t sent, std::int64_t) {
    auto* cancel = static_cast<CancelOnProgress*>(recvr);
    cancel->sent.push_back(sent);
    if (sent >= cancel->after) cancel->flag.store(1);
}

TEST_F(RioPutFileTest, FormUploadCancelsToo) {
    // A slow answer: the upload would wait for it without the cancel.
    sandbox::StorageFault fault;
    fault.enabled = true;
    fault.delay = std::chrono::seconds(30);
    server().SetStorageFault(fault);
    CancelOnProgress cancel;
    cancel.after = 1;
    Qiniu_Io_PutExtra extra{SetFlagAfter, &cancel, &cancel.flag};
    const auto start = std::chrono::steady_clock::now();
    Qiniu_Error error =
        Qiniu_Io_PutFile(&client_, nullptr, Token().c_str(), "form-cancel.bin",
                         WriteFile("form-cancel.bin", Content(2 * kMiB, 5)).c_str(), &extra);
    EXPECT_EQ(error.code, Qiniu_Err_Cancelled);
    EXPECT_STREQ(error.message, "cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    std::string stored;
    EXPECT_FALSE(server().ReadObject("form-cancel.bin", &stored));
}

}  // namespace
