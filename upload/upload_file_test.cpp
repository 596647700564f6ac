// Which upload a file takes.
#include "upload/upload_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/test_support.h"

namespace {

TEST(UploadPathTest, SizeAboveTheThresholdGoesInPartsUnlessForced) {
    constexpr std::int64_t kMiB = 1 << 20;
    constexpr std::int64_t kDefault = 8 * kMiB;
    struct Case {
        std::int64_t size;
        std::int64_t threshold;
        UploadPath path;
        bool resumable;
    };
    const Case cases[] = {
        {0, kDefault, UploadPath::kAuto, false},
        {3000, kDefault, UploadPath::kAuto, false},
        {kDefault, kDefault, UploadPath::kAuto, false},
        {kDefault + 1, kDefault, UploadPath::kAuto, true},
        {4 * kMiB + 1, 4 * kMiB, UploadPath::kAuto, true},
        {std::int64_t{1} << 40, INT64_MAX, UploadPath::kAuto, false},
        {3000, kDefault, UploadPath::kResumable, true},
        {0, kDefault, UploadPath::kResumable, true},
        {std::int64_t{1} << 40, kDefault, UploadPath::kForm, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UsesResumableUpload(c.size, c.threshold, c.path), c.resumable)
            << c.size << " " << c.threshold << " " << static_cast<int>(c.path);
    }
}

class UploadLocalFileTest : public zolvane_test::SandboxSuite {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SandboxSuite::SetUp());
        settings_.emplace(server());
        Qiniu_Client_InitNoAuth(&client_, 1024);
    }
    void TearDown() override {
        Qiniu_Client_Cleanup(&client_);
        settings_.reset();
        SandboxSuite::TearDown();
    }
    Qiniu_Client client_;
    std::optional<zolvane_test::SandboxSettings> settings_;
};

TEST_F(UploadLocalFileTest, TheThresholdSettingChoosesThePath) {
    zolvane_test::ScopedEnv threshold("ZOLVANE_RESUMABLE_THRESHOLD", "4194304");
    struct Case {
        std::size_t size;
        UploadPath path;
        bool resumable;
    };
    const Case cases[] = {
        {4 << 20, UploadPath::kAuto, false},
        {(4 << 20) + 1, UploadPath::kAuto, true},
        {(4 << 20) + 1, UploadPath::kForm, false},
        {100, UploadPath::kResumable, true},
    };
    const std::string token = server().IssueToken(server().bucket(), 4102444800);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string content(c.size, static_cast<char>('a' + n));
        const std::filesystem::path file = SuiteDir() / ("path-" + std::to_string(++n) + ".bin");
        std::ofstream(file, std::ios::binary) << content;
        const std::size_t forms = server().StorageUploads().size();
        const std::size_t multipart = server().MultipartRequests().size();
        UploadOptions options;
        options.path = c.path;
        const std::string key = "path/" + std::to_string(n);
        Settings settings;
        std::string err;
        ASSERT_TRUE(ReadSettings(&settings, &err)) << err;
        Qiniu_Io_PutRet ret{};
        Qiniu_Error error = UploadLocalFile(&client_, &ret, settings, token.c_str(), key.c_str(),
                                            file.c_str(), &options);
        ASSERT_EQ(error.code, 200) << error.message;
        EXPECT_EQ(server().MultipartRequests().size() > multipart, c.resumable);
        EXPECT_EQ(server().StorageUploads().size() > forms, !c.resumable);
        std::string stored;
        ASSERT_TRUE(server().ReadObject(key, &stored));
        EXPECT_TRUE(stored == content);
    }
}

}  // namespace
