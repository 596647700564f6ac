// The whole job against the sandbox: what comes back for each way it can end, and what the peers
// saw of it.
#include "upload/upload_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/scoped_locale.h"
#include "tests/test_support.h"

namespace {

using Outcome = UploadResult::Outcome;

class Watcher : public UploadObserver {
public:
    void OnTransferStart() override { ++starts; }
    void OnProgress(std::int64_t sent, std::int64_t total) override {
        lastSent = sent;
        lastTotal = total;
    }
    int starts = 0;
    std::int64_t lastSent = -1;
    std::int64_t lastTotal = -1;
};

class UploadJobTest : public zolvane_test::SandboxSuite {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SandboxSuite::SetUp());
        settings_.emplace(server());
        file_ = (SuiteDir() / "job.bin").string();
        std::ofstream(file_, std::ios::binary) << content_;
    }
    void TearDown() override {
        settings_.reset();
        SandboxSuite::TearDown();
    }
    UploadJob Job(const std::string& key) const {
        UploadJob job;
        job.key.text = key;
        job.localFile.text = file_;
        return job;
    }
    std::optional<zolvane_test::SandboxSettings> settings_;
    const std::string content_ = "the job's content";
    std::string file_;
};

TEST_F(UploadJobTest, SuccessStoresTheFileAndReportsItsProgress) {
    Uploader uploader;
    Watcher watcher;
    const UploadResult result = uploader.Run(Job("job/ok"), &watcher, nullptr);
    EXPECT_TRUE(result.Succeeded()) << result.code << " " << result.message << result.why;
    EXPECT_EQ(watcher.starts, 1);
    // The form upload counts the bytes of its whole request.
    EXPECT_GE(watcher.lastTotal, static_cast<std::int64_t>(content_.size()));
    EXPECT_EQ(watcher.lastSent, watcher.lastTotal);
    EXPECT_TRUE(result.responseBody.empty());
    std::string stored;
    ASSERT_TRUE(server().ReadObject("job/ok", &stored));
    EXPECT_EQ(stored, content_);
    // One token request for the lot asked for, whatever the front-end.
    EXPECT_EQ(NewRecordRequests().size(), 1u);
}

// Each way the job ends before the file goes, or fails: the outcome, and whether the record
// server and storage were asked at all.
TEST_F(UploadJobTest, EndsBeforeTheFileGoesWhenItCannotSendIt) {
    struct Case {
        const char* name;
        std::optional<std::string> threads;  // ZOLVANE_UPLOAD_THREADS
        bool noToken;
        bool cancelled;
        int status;  // a storage fault's status; 0: none
        Outcome outcome;
        int code;
        bool asksRecords;
        bool asksStorage;
        const char* said;  // in why or message
    };
    const Case cases[] = {
        {"malformed setting", "0", false, false, 0, Outcome::kBadSettings, 0, false, false,
         "upload_threads"},
        {"no token", std::nullopt, true, false, 0, Outcome::kNoToken, 0, true, false, ""},
        {"cancelled before", std::nullopt, false, true, 0, Outcome::kCancelledEarly, 0, true, false,
         ""},
        {"refused by storage", std::nullopt, false, false, 401, Outcome::kUploaded, 401, true, true,
         "expired token"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zolvane_test::ScopedEnv threads("ZOLVANE_UPLOAD_THREADS", c.threads);
        sandbox::RecordFault record;
        record.enabled = c.noToken;
        record.content_type = "application/json";
        record.body = R"({"code":500,"message":"error"})";
        server().SetRecordFault(record);
        sandbox::StorageFault storage;
        storage.enabled = c.status != 0;
        storage.status = c.status;
        storage.error = "expired token";
        server().SetStorageFault(storage);
        const std::size_t records = server().RecordRequests().size();
        const int stores = server().StorageRequestCount();
        const std::atomic<int> cancel{c.cancelled ? 1 : 0};

        Uploader uploader;
        Watcher watcher;
        const UploadResult result = uploader.Run(Job("job/never"), &watcher, &cancel);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.code, c.code);
        EXPECT_FALSE(result.Succeeded());
        EXPECT_EQ(server().RecordRequests().size() > records, c.asksRecords);
        EXPECT_EQ(server().StorageRequestCount() > stores, c.asksStorage);
        EXPECT_EQ(watcher.starts, c.outcome == Outcome::kUploaded ? 1 : 0);
        EXPECT_NE((result.why + result.message + result.responseBody).find(c.said),
                  std::string::npos)
            << result.why << result.message;
    }
    server().SetRecordFault({});
    server().SetStorageFault({});
}

// A key or file name the locale cannot hold fails as a key that is no text in it does: after
// the token, with the text escaped in the message (UTF-8, as every message), and nothing sent to
// storage.
TEST_F(UploadJobTest, TextTheLocaleCannotHoldIsRefused) {
    ScopedLocale gbk("zh_CN.GBK");
    ASSERT_TRUE(gbk.ok());
    const std::wstring file = L"/tmp/照片😀.jpg";
    const struct {
        UploadText key;
        UploadText localFile;
        int code;
        std::string said;
    } cases[] = {
        {KeyText(L"a/照片😀.jpg"), UploadText{file_, {}}, -8,
         "the key \"a/照片\\U0001f600.jpg\" cannot be written in the locale's "
         "character set (GBK); nothing was uploaded"},
        {UploadText{"a/ok.jpg", {}}, LocalFileText(file), -2,
         "the local file \"/tmp/照片\\U0001f600.jpg\" cannot be named in the "
         "locale's character set (GBK); nothing was uploaded"},
    };
    for (const auto& c : cases) {
        const int stores = server().StorageRequestCount();
        UploadJob job;
        job.key = c.key;
        job.localFile = c.localFile;
        Uploader uploader;
        const UploadResult result = uploader.Run(job, nullptr, nullptr);
        EXPECT_EQ(result.outcome, Outcome::kUploaded);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.message, c.said);
        EXPECT_EQ(server().StorageRequestCount(), stores);
    }
}

// The dialog's path to the cap: the setting, read by the job, shared by the parts in flight of a
// resumable upload. The variable's 2 MiB/s must win over the config file's 64 MiB/s, and the two
// parts, sent together, must not get 2 MiB/s each: either fault makes the upload take half the
// time or less.
TEST_F(UploadJobTest, RateLimitSettingCapsTheResumableUploadsPartsTogether) {
    constexpr std::int64_t kRate = 2 << 20;
    const std::string content = zolvane_test::Content(8 << 20, 71);
    const std::string file = (SuiteDir() / "limited.bin").string();
    std::ofstream(file, std::ios::binary) << content;
    const std::string config = (SuiteDir() / "limited.conf").string();
    std::ofstream(config) << "upload_rate_limit = 64M\n";
    zolvane_test::ScopedEnv named("ZOLVANE_CONFIG", config);
    zolvane_test::ScopedEnv rate("ZOLVANE_UPLOAD_RATE_LIMIT", "2M");
    zolvane_test::ScopedEnv threshold("ZOLVANE_RESUMABLE_THRESHOLD", "4194304");
    zolvane_test::ScopedEnv threads("ZOLVANE_UPLOAD_THREADS", "2");
    const std::size_t multipart = server().MultipartRequests().size();

    UploadJob job;
    job.key.text = "job/limited";
    job.localFile.text = file;
    Uploader uploader;
    const auto start = std::chrono::steady_clock::now();
    const UploadResult result = uploader.Run(job, nullptr, nullptr);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(result.Succeeded()) << result.code << " " << result.message << result.why;
    EXPECT_GT(server().MultipartRequests().size(), multipart);
    const double expected = static_cast<double>(content.size()) / kRate;
    EXPECT_GE(elapsed, 0.9 * expected);
    EXPECT_LE(elapsed, 3 * expected);
    std::string stored;
    ASSERT_TRUE(server().ReadObject("job/limited", &stored));
    EXPECT_TRUE(stored == content);
}

// What a resumed upload tells its front-end, in order, and a cancel after its first part.
class Events : public UploadObserver {
public:
    void OnCheckProgress(std::int64_t checked, std::int64_t total) override {
        said.push_back("check " + std::to_string(checked) + "/" + std::to_string(total));
    }
    void OnProgress(std::int64_t sent, std::int64_t total) override {
        said.push_back("sent " + std::to_string(sent) + "/" + std::to_string(total));
        if (cancelAfter >= 0 && sent > cancelAfter) cancel.store(1);
    }
    std::vector<std::string> said;
    std::int64_t cancelAfter = -1;
    std::atomic<int> cancel{0};
};

// Before a resumed upload sends anything, it reads the parts an earlier run stored again; its
// front-end hears of that check from start to end, then of the upload.
TEST_F(UploadJobTest, ResumedUploadReportsTheCheckOfItsStoredPartsFirst) {
    constexpr std::int64_t kPart = 4 << 20;
    const std::string content = zolvane_test::Content(9 << 20, 73);
    const std::string file = (SuiteDir() / "checked.bin").string();
    std::ofstream(file, std::ios::binary) << content;
    zolvane_test::ScopedEnv threshold("ZOLVANE_RESUMABLE_THRESHOLD", "4194304");
    zolvane_test::ScopedEnv threads("ZOLVANE_UPLOAD_THREADS", "1");
    UploadJob job;
    job.key.text = "job/checked";
    job.localFile.text = file;
    Uploader uploader;
    Events first;
    first.cancelAfter = kPart;
    ASSERT_TRUE(uploader.Run(job, &first, &first.cancel).CancelledInTransfer());
    for (const std::string& event : first.said) {
        EXPECT_EQ(event.rfind("sent ", 0), 0u) << "nothing stored before: nothing to check";
    }

    Events second;
    const UploadResult result = uploader.Run(job, &second, nullptr);
    ASSERT_TRUE(result.Succeeded()) << result.code << " " << result.message << result.why;
    const std::string size = "/" + std::to_string(content.size());
    ASSERT_GE(second.said.size(), 3u);
    EXPECT_EQ(second.said[0], "check 0/" + std::to_string(kPart));
    EXPECT_EQ(second.said[1], "check " + std::to_string(kPart) + "/" + std::to_string(kPart));
    EXPECT_EQ(second.said[2], "sent " + std::to_string(kPart) + size);
    EXPECT_EQ(second.said.back(), "sent " + std::to_string(content.size()) + size);
    std::string stored;
    ASSERT_TRUE(server().ReadObject("job/checked", &stored));
    EXPECT_TRUE(stored == content);
}

}  // namespace
