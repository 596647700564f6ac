// The upload's progress window under a virtual display, with jobs that stand in for the upload:
// it appears at once with the token stage, advances with the reports, and Esc, "取消" and its
// close box cancel it while Enter does not.
#include "app/progressdlg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/mfc/testing.h"

namespace {

using mfc_testing::Key;
using Clock = std::chrono::steady_clock;

class ProgressDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        assertions_ = mfc_testing::AssertionFailureCount();
        mfc_testing::SetMessageBoxHook([](const CString&, UINT) {
            ADD_FAILURE() << "unexpected message box";
            return IDOK;
        });
    }
    void TearDown() override {
        mfc_testing::SetModalHook(nullptr);
        mfc_testing::SetMessageBoxHook(nullptr);
        EXPECT_EQ(mfc_testing::AssertionFailureCount(), assertions_);
    }

    // Runs the job under the progress window; the scenario acts on the window once it shows.
    static INT_PTR Run(const std::function<void(UploadControl&)>& job,
                       const std::function<void(CDialog&)>& scenario) {
        bool ran = false;
        mfc_testing::SetModalHook([&](CDialog& shown) {
            if (!ran) {
                ran = true;
                scenario(shown);
            }
        });
        return RunWithProgress(nullptr, L"/home/用户/R&D 报告.pdf", job);
    }

    int assertions_ = 0;
};

// A job that reports a slow upload until it is cancelled, as the storage client does between
// its checks of the cancel flag.
void SlowUpload(UploadControl& control, std::atomic<bool>* sawCancel) {
    control.SetStage(L"正在上传");
    for (std::int64_t sent = 0; sent < 1'000'000 && !control.Cancelled(); sent += 1000) {
        control.Report(sent, 1'000'000);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    *sawCancel = control.Cancelled();
}

TEST_F(ProgressDlgTest, AppearsAtOnceWithTheTokenStageThenAdvancesWithTheReports) {
    std::atomic<int> step{0};
    std::thread::id jobThread;
    const INT_PTR result = Run(
        [&](UploadControl& control) {
            jobThread = std::this_thread::get_id();
            while (step == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            control.SetStage(L"正在上传");
            control.Report(250 * 1024, 1000 * 1024);
            while (step == 1) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            control.Report(500 * 1024, 1000 * 1024);
        },
        [&](CDialog& d) {
            EXPECT_EQ(mfc_testing::WindowText(d), L"正在上传");
            EXPECT_EQ(mfc_testing::ControlText(d, IDC_PROGRESS_FILE), L"/home/用户/R&D 报告.pdf");
            EXPECT_EQ(mfc_testing::ControlText(d, IDC_PROGRESS_STAGE), L"正在获取上传凭证");
            EXPECT_EQ(mfc_testing::ControlText(d, IDC_PROGRESS_AMOUNT), L"");
            EXPECT_EQ(mfc_testing::ControlText(d, IDCANCEL), L"取消");
            EXPECT_EQ(mfc_testing::ProgressPercent(d, IDC_PROGRESS_BAR), 0);

            step = 1;
            EXPECT_TRUE(mfc_testing::PumpUntil(
                [&] { return mfc_testing::ProgressPercent(d, IDC_PROGRESS_BAR) == 25; }, 5000));
            EXPECT_EQ(mfc_testing::ControlText(d, IDC_PROGRESS_STAGE), L"正在上传");
            EXPECT_EQ(mfc_testing::ControlText(d, IDC_PROGRESS_AMOUNT),
                      L"250.0 KB / 1000.0 KB（25%）");
            EXPECT_NE(std::wstring(mfc_testing::ControlText(d, IDC_PROGRESS_SPEED)).find(L"速度："),
                      std::wstring::npos);
            step = 2;
        });
    EXPECT_EQ(result, IDOK);
    EXPECT_NE(jobThread, std::this_thread::get_id());
}

TEST_F(ProgressDlgTest, EscTheCancelButtonAndTheCloseBoxCancelWithinASecondAndEnterDoesNot) {
    struct Case {
        const char* name;
        std::function<void(CDialog&)> cancel;
    };
    const Case cases[] = {
        {"Esc", [](CDialog& d) { mfc_testing::PressKey(d, Key::Escape); }},
        {"取消", [](CDialog& d) { mfc_testing::ClickButton(d, IDCANCEL); }},
        {"close box", [](CDialog& d) { mfc_testing::ClickCloseBox(d); }},
    };
    for (const Case& c : cases) {
        std::atomic<bool> sawCancel{false};
        Clock::time_point cancelledAt;
        const auto scenario = [&](CDialog& d) {
            const auto percent = [&] { return mfc_testing::ProgressPercent(d, IDC_PROGRESS_BAR); };
            ASSERT_TRUE(mfc_testing::PumpUntil([&] { return percent() > 0; }, 5000));
            // The focus is on the file name, so Enter presses no button. A window gets the focus
            // once the window manager activates it, which a busy machine may delay.
            EXPECT_TRUE(mfc_testing::PumpUntil(
                [&] { return mfc_testing::FocusedControlId(d) == IDC_PROGRESS_FILE; }, 5000))
                << c.name << ": the focus is on control " << mfc_testing::FocusedControlId(d);
            mfc_testing::PressKey(d, Key::Return);
            mfc_testing::PumpUntil([] { return false; }, 300);
            EXPECT_FALSE(sawCancel) << c.name;

            cancelledAt = Clock::now();
            c.cancel(d);
            const auto stage = [&] { return mfc_testing::ControlText(d, IDC_PROGRESS_STAGE); };
            EXPECT_TRUE(mfc_testing::PumpUntil([&] { return stage() == L"正在取消"; }, 1000))
                << c.name;
        };
        const INT_PTR result =
            Run([&](UploadControl& control) { SlowUpload(control, &sawCancel); }, scenario);
        EXPECT_EQ(result, IDCANCEL) << c.name;
        EXPECT_TRUE(sawCancel) << c.name;
        EXPECT_LT(Clock::now() - cancelledAt, std::chrono::seconds(1)) << c.name;
    }
}

// A resumed upload first reads the parts an earlier run stored again, which takes a second or
// two per GiB: the window says so, with the bar of that check and no speed, then goes on with
// the upload's own.
TEST_F(ProgressDlgTest, ShowsTheCheckOfStoredPartsBeforeTheUpload) {
    std::atomic<int> step{0};
    const auto waitFor = [&](int wanted) {
        while (step < wanted) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    const INT_PTR result = Run(
        [&](UploadControl& control) {
            control.SetStage(L"正在上传");
            control.ReportCheck(300 * 1024, 400 * 1024);
            waitFor(1);
            control.Report(400 * 1024, 1000 * 1024);
            waitFor(2);
        },
        [&](CDialog& d) {
            const auto stage = [&] { return mfc_testing::ControlText(d, IDC_PROGRESS_STAGE); };
            EXPECT_TRUE(mfc_testing::PumpUntil(
                [&] { return stage() == L"正在校验已上传的部分"; }, 5000));
            EXPECT_EQ(mfc_testing::ProgressPercent(d, IDC_PROGRESS_BAR), 75);
            EXPECT_EQ(mfc_testing::ControlText(d, IDC_PROGRESS_AMOUNT),
                      L"300.0 KB / 400.0 KB（75%）");
            EXPECT_EQ(mfc_testing::ControlText(d, IDC_PROGRESS_SPEED), L"");
            step = 1;
            EXPECT_TRUE(mfc_testing::PumpUntil([&] { return stage() == L"正在上传"; }, 5000));
            EXPECT_EQ(mfc_testing::ProgressPercent(d, IDC_PROGRESS_BAR), 40);
            EXPECT_NE(std::wstring(mfc_testing::ControlText(d, IDC_PROGRESS_SPEED)).find(L"速度："),
                      std::wstring::npos);
            step = 2;
        });
    EXPECT_EQ(result, IDOK);
}

TEST_F(ProgressDlgTest, AJobThatEndsAtOnceEndsTheWindowWithItsResult) {
    int runs = 0;
    const INT_PTR result = Run(
        [&](UploadControl& control) {
            ++runs;
            control.Report(0, 0);
        },
        [](CDialog&) {});
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(runs, 1);
}

}  // namespace
