// The upload command against the sandbox's record server and storage service on loopback HTTPS:
// what the user sees, what standard output receives and what storage holds.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dialog_test_support.h"
#include "app/progressdlg.h"
#include "app/resource.h"
#include "platform/mfc/testing.h"
#include "tests/test_support.h"
#include "platform/win32/convert.h"

namespace {

using mfc_testing::Key;
using zolvane_test::HermeticSettings;
using zolvane_test::ScopedEnv;

// One box as the user saw it, with what standard output held at that moment.
struct Box {
    std::wstring text;
    std::string stdoutBefore;
};

class UploadCommandTest : public zolvane_test::SandboxSuite {
protected:
    static void SetUpTestSuite() {
        SandboxSuite::SetUpTestSuite();
        if (!HasFailure()) {
            std::string err;
            config_ = new std::string(server().WriteClientConfig(&err));
            ASSERT_FALSE(config_->empty()) << err;
        }
    }
    static void TearDownTestSuite() {
        delete config_;
        config_ = nullptr;
        SandboxSuite::TearDownTestSuite();
    }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SandboxSuite::SetUp());
        ASSERT_NE(config_, nullptr);
        // The settings come from the sandbox's file alone.
        settings_.emplace();
        config_env_.emplace("ZOLVANE_CONFIG", *config_);
        localFile_ = (SuiteDir() / "scap.jpg").string();
        std::ofstream(localFile_, std::ios::binary) << content_;
        DialogEvents().clear();
        assertions_ = mfc_testing::AssertionFailureCount();
        mfc_testing::SetMessageBoxHook([this](const CString& text, UINT type) {
            EXPECT_EQ(type, MB_OK | MB_ICONEXCLAMATION);
            boxes_.push_back({std::wstring(text), capture_ ? capture_->Text() : std::string()});
            return IDOK;
        });
    }
    void TearDown() override {
        EXPECT_EQ(mfc_testing::AssertionFailureCount(), assertions_);
        mfc_testing::SetMessageBoxHook(nullptr);
        SandboxSuite::TearDown();
    }

    // Opens the dialog, sets the two fields, runs the presses and closes it with Esc. Returns
    // what standard output received.
    std::string Run(const std::wstring& key, int presses, bool useEnter = false,
                    const std::wstring& typedFile = {}) {
        capture_ = std::make_unique<StdoutCapture>();
        ObservedDlg dlg;
        const std::wstring file = typedFile.empty() ? AnsiToWide(localFile_) : typedFile;
        const INT_PTR result = RunDialog(dlg, [&](CDialog& d) {
            mfc_testing::SetControlText(d, IDC_EDIT_UPLOAD_KEY, key.c_str());
            mfc_testing::SetControlText(d, IDC_EDIT_LOCAL_FILE, file.c_str());
            for (int i = 0; i < presses; ++i) {
                if (useEnter) {
                    mfc_testing::PressKey(d, Key::Return);
                } else {
                    mfc_testing::ClickButton(d, IDOK);
                }
            }
            mfc_testing::PressKey(d, Key::Escape);
        });
        std::string out = capture_->Text();
        capture_.reset();
        // No press ends the dialog: only the Esc at the end does.
        EXPECT_EQ(result, IDCANCEL);
        EXPECT_EQ(CountEvents("cleanup"), 1);
        return out;
    }

    static std::string Stored(const std::string& key) {
        std::string content;
        return server().ReadObject(key, &content) ? content : std::string("<none>");
    }

    static inline std::string* config_ = nullptr;
    std::optional<HermeticSettings> settings_;
    std::optional<ScopedEnv> config_env_;
    const std::string content_ =
        std::string("\xFF\xD8\xFF\xE0 not really a JPEG \0 with a NUL", 36);
    std::string localFile_;
    std::vector<Box> boxes_;
    std::unique_ptr<StdoutCapture> capture_;
    int assertions_ = 0;
};

TEST_F(UploadCommandTest, SuccessShowsTheBoxThenPrintsTheLineAndStoresTheFile) {
    const std::string out = Run(L"a/testUpload1.jpg", 1, /*useEnter=*/true);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, L"文件上传成功");
    EXPECT_EQ(boxes_[0].stdoutBefore, "");
    EXPECT_EQ(out, "Upload File " + localFile_ + " To a/testUpload1.jpg: success.\n");
    EXPECT_EQ(Stored("a/testUpload1.jpg"), content_);
}

TEST_F(UploadCommandTest, EditedFieldsAreUsedAndConvertedInFull) {
    // Three bytes a character in UTF-8: more than two bytes per wide unit. (The storage service
    // takes keys in UTF-8 only, so this needs a UTF-8 ANSI code page.)
    ScopedLocale utf8("C.UTF-8");
    ASSERT_TRUE(utf8.ok());
    const std::wstring key = L"目录/很长的中文对象名称测试.jpg";
    const std::string narrowKey = WideToAnsi(key.c_str());
    const std::string out = Run(key, 1);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, L"文件上传成功");
    EXPECT_EQ(out, "Upload File " + localFile_ + " To " + narrowKey + ": success.\n");
    EXPECT_EQ(Stored(narrowKey), content_);
}

TEST_F(UploadCommandTest, TwoPressesMakeTwoTokenRequestsAndTwoUploads) {
    const size_t requestsBefore = server().RecordRequests().size();
    const int uploadsBefore = server().StorageRequestCount();
    const std::string out = Run(L"twice.bin", 2);
    EXPECT_EQ(server().RecordRequests().size(), requestsBefore + 2);
    EXPECT_EQ(server().StorageRequestCount(), uploadsBefore + 2);
    const std::string line = "Upload File " + localFile_ + " To twice.bin: success.\n";
    EXPECT_EQ(out, line + line);
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[1].stdoutBefore, line);
}

// Every way to no token shows the same box, with the reason on a line of its own under the
// dialog's text, for a user who sees no standard error: nothing printed, nothing uploaded, and
// neither the parameter key nor a token shown.
TEST_F(UploadCommandTest, NoUsableTokenShowsTheNoReplyBoxWithItsReason) {
    const auto body = [](const char* text) {
        return [text](std::vector<std::unique_ptr<ScopedEnv>>&) {
            sandbox::RecordFault fault;
            fault.enabled = true;
            fault.content_type = "application/json";
            fault.body = text;
            server().SetRecordFault(fault);
        };
    };
    const auto env = [](const char* name, std::string value) {
        return [name, value](std::vector<std::unique_ptr<ScopedEnv>>& set) {
            set.push_back(std::make_unique<ScopedEnv>(name, value));
        };
    };
    const struct {
        const char* name;
        std::function<void(std::vector<std::unique_ptr<ScopedEnv>>&)> arrange;
        std::wstring reason;  // how the second line begins
        std::wstring ends;    // and ends
    } cases[] = {
        // Every place it was looked for: the machine's file, the user's, the variable.
        {"no settings", env("ZOLVANE_CONFIG", "/dev/null"),
         L"设置缺失：record_host（已查找 /etc/zolvane/zolvane.conf、",
         L"zolvane.conf 和变量 ZOLVANE_RECORD_HOST）"},
        {"malformed setting", env("ZOLVANE_CLIENT_ID", "0123456789ABCDEF0123"),
         L"设置有误：client_id（20 lower-case hexadecimal characters）", L"）"},
        {"unreachable", env("ZOLVANE_RECORD_HOST", zolvane_test::RefusedRecordHost()),
         L"the record server gave no response: connection refused after 3 attempts", L""},
        {"authority not trusted", env("ZOLVANE_CA_FILE", "/etc/ssl/certs/ca-certificates.crt"),
         L"the record server gave no response: TLS verification failed", L""},
        {"no data", body(R"({"code":500,"message":"error"})"),
         L"the record server's answer has no data (code 500): error", L"error"},
        {"empty data", body(R"({"code":0,"data":{}})"),
         L"the record server's answer holds no usable token", L"token"},
        {"data a string", body(R"({"code":0,"data":"token"})"),
         L"the record server's answer holds no usable token", L"token"},
        {"data an array", body(R"({"code":0,"data":["token"]})"),
         L"the record server's answer holds no usable token", L"token"},
        {"token a number", body(R"({"code":0,"data":{"token":12345}})"),
         L"the record server's answer holds no usable token", L"token"},
        {"token null", body(R"({"code":0,"data":{"token":null}})"),
         L"the record server's answer holds no usable token", L"token"},
        {"not JSON", body("not json"), L"the record server's answer is not JSON", L"JSON"},
    };
    const std::wstring key = AnsiToWide(server().param_key());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boxes_.clear();
        server().SetRecordFault(sandbox::RecordFault{});
        std::vector<std::unique_ptr<ScopedEnv>> set;
        c.arrange(set);
        const int uploadsBefore = server().StorageRequestCount();
        DialogEvents().clear();
        const std::string out = Run(L"never.bin", 1);
        EXPECT_EQ(out, "");
        ASSERT_EQ(boxes_.size(), 1u);
        const std::wstring& text = boxes_[0].text;
        const std::wstring first = L"服务器无返回值\n";
        ASSERT_EQ(text.rfind(first, 0), 0u) << WideToAnsi(text.c_str());
        const std::wstring reason = text.substr(first.size());
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << WideToAnsi(reason.c_str());
        EXPECT_TRUE(reason.ends_with(c.ends)) << WideToAnsi(reason.c_str());
        EXPECT_EQ(reason.find(L'\n'), std::wstring::npos);
        EXPECT_EQ(reason.find(key), std::wstring::npos);
        EXPECT_EQ(server().StorageRequestCount(), uploadsBefore);
    }
    server().SetRecordFault(sandbox::RecordFault{});
    EXPECT_EQ(Stored("never.bin"), "<none>");
}

TEST_F(UploadCommandTest, AFailedUploadPrintsTheReportThenShowsTheFailure) {
    sandbox::StorageFault fault;
    fault.enabled = true;
    fault.status = 401;
    fault.error = "expired token";
    server().SetStorageFault(fault);
    const std::string out = Run(L"refused.bin", 1);

    const std::string errorLine = "Upload File " + localFile_ + " To refused.bin: error.\n";
    ASSERT_EQ(out.compare(0, errorLine.size(), errorLine), 0) << out;
    const std::string report = out.substr(errorLine.size());
    EXPECT_EQ(report.rfind("\nerror code: 401, message: ", 0), 0u) << report;
    const size_t header = report.find("response header:\n");
    const size_t body = report.find("response body:\n");
    ASSERT_NE(header, std::string::npos);
    ASSERT_NE(body, std::string::npos);
    EXPECT_LT(header, body);
    EXPECT_NE(report.find("expired token", body), std::string::npos);
    EXPECT_EQ(report.substr(report.size() - 3), "\n\n\n");

    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].stdoutBefore, out);  // the report comes first
    EXPECT_EQ(boxes_[0].text.rfind(L"文件上传失败", 0), 0u);
    EXPECT_NE(boxes_[0].text.find(L"401"), std::wstring::npos);
    EXPECT_EQ(Stored("refused.bin"), "<none>");
}

// The dialog's close box does nothing while the modal progress window runs, as the owner of a
// modal window on Windows ignores it: the upload goes on to its end and its box, and the close box
// ends the dialog afterwards.
TEST_F(UploadCommandTest, TheDialogsCloseBoxDoesNothingWhileTheProgressWindowRuns) {
    const std::string closeCommand = "WM_SYSCOMMAND " + std::to_string(SC_CLOSE);
    capture_ = std::make_unique<StdoutCapture>();
    ObservedDlg dlg;
    const std::wstring file = AnsiToWide(localFile_);
    int progressWindows = 0;
    std::vector<std::string> eventsDuringUpload;
    bool ranScenario = false;
    mfc_testing::SetModalHook([&](CDialog& shown) {
        if (dynamic_cast<CProgressDlg*>(&shown) != nullptr) {
            ++progressWindows;
            mfc_testing::ClickCloseBox(dlg);
            eventsDuringUpload = DialogEvents();
            return;  // the progress window ends by itself when the upload does
        }
        if (&shown != &dlg || ranScenario) return;
        ranScenario = true;
        mfc_testing::SetControlText(shown, IDC_EDIT_UPLOAD_KEY, L"kept/going.jpg");
        mfc_testing::SetControlText(shown, IDC_EDIT_LOCAL_FILE, file.c_str());
        mfc_testing::ClickButton(shown, IDOK);
        EXPECT_EQ(CountEvents(closeCommand), 0);
        EXPECT_EQ(CountEvents("WM_CLOSE"), 0);
        EXPECT_EQ(CountEvents("cleanup"), 0);
        mfc_testing::ClickCloseBox(shown);
    });
    const INT_PTR result = dlg.DoModal();
    mfc_testing::SetModalHook(nullptr);
    const std::string out = capture_->Text();
    capture_.reset();

    EXPECT_EQ(progressWindows, 1);
    EXPECT_EQ(eventsDuringUpload, (std::vector<std::string>{"zone", "init 1024", "WM_COMMAND 1"}));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, L"文件上传成功");
    EXPECT_EQ(out, "Upload File " + localFile_ + " To kept/going.jpg: success.\n");
    EXPECT_EQ(Stored("kept/going.jpg"), content_);
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(CountEvents(closeCommand), 1);
    EXPECT_EQ(CountEvents("cleanup"), 1);
}

// A key or file name the locale cannot hold is refused, not stored under a '?' in its place: the
// upload fails as for a key that is no text there, with the text escaped in the report and the
// box, and nothing reaches storage.
TEST_F(UploadCommandTest, TextTheLocaleCannotHoldFailsTheUploadWithoutSendingIt) {
    ScopedLocale gbk("zh_CN.GBK");
    ASSERT_TRUE(gbk.ok());
    const std::string shownFile = "/tmp/\xD5\xD5\xC6\xAC\\U0001f600.jpg";
    const struct {
        std::wstring key;
        std::wstring file;  // empty: the suite's file
        std::string shownKey;
        std::string line;   // the report's first line after the error line
        std::wstring box;
    } cases[] = {
        {L"a/照片😀.jpg", L"", "a/\xD5\xD5\xC6\xAC\\U0001f600.jpg",
         "error code: -8, message: the key \"a/\xD5\xD5\xC6\xAC\\U0001f600.jpg\" cannot be "
         "written in the locale's character set (GBK); nothing was uploaded",
         L"错误代码：-8\n错误信息：the key \"a/照片\\U0001f600.jpg\" cannot be written"},
        {L"a/照片.jpg", L"/tmp/照片😀.jpg", "a/\xD5\xD5\xC6\xAC.jpg",
         "error code: -2, message: the local file \"" + shownFile +
             "\" cannot be named in the locale's character set (GBK); nothing was uploaded",
         L"错误代码：-2\n错误信息：the local file \"/tmp/照片\\U0001f600.jpg\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shownKey);
        boxes_.clear();
        DialogEvents().clear();
        const int uploadsBefore = server().StorageRequestCount();
        const std::string out = Run(c.key, 1, false, c.file);
        const std::string file = c.file.empty() ? localFile_ : shownFile;
        EXPECT_EQ(out.rfind("Upload File " + file + " To " + c.shownKey + ": error.\n\n" + c.line +
                                "\n",
                            0),
                  0u)
            << out;
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].text.rfind(L"文件上传失败", 0), 0u);
        EXPECT_NE(boxes_[0].text.find(c.box), std::wstring::npos);
        EXPECT_EQ(server().StorageRequestCount(), uploadsBefore);
    }
    EXPECT_EQ(Stored("a/\xE7\x85\xA7\xE7\x89\x87?.jpg"), "<none>");
}

}  // namespace
