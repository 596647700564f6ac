// The progress window's texts and speed, without a window: amounts, durations, the speed of the
// last seconds (a resumed upload's stored bytes are not sent fast), and the shared state.
#include "app/upload_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

TEST(UploadProgressTest, AmountsAreWrittenInTheUnitThatFits) {
    struct Case {
        std::int64_t bytes;
        const wchar_t* text;
    };
    const Case cases[] = {
        {0, L"0 B"},
        {1023, L"1023 B"},
        {1024, L"1.0 KB"},
        {1536, L"1.5 KB"},
        {10 * 1024 * 1024 + 300 * 1024, L"10.3 MB"},
        {std::int64_t{1} << 30, L"1.0 GB"},
        {std::int64_t{5} << 40, L"5.0 TB"},
        {std::int64_t{3000} << 40, L"3000.0 TB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatBytes(c.bytes), c.text) << c.bytes;
    }
}

TEST(UploadProgressTest, TheAmountLineShowsSentOfTotalAndThePercentRoundedDown) {
    EXPECT_EQ(FormatAmount(0, -1), L"");  // nothing reported yet
    EXPECT_EQ(FormatAmount(512, 1024), L"512 B / 1.0 KB（50%）");
    EXPECT_EQ(FormatAmount(1023, 1024), L"1023 B / 1.0 KB（99%）");
    EXPECT_EQ(FormatAmount(0, 0), L"0 B / 0 B（100%）");  // an empty file is all there
}

TEST(UploadProgressTest, DurationsAndTheSpeedLine) {
    const std::pair<std::int64_t, const wchar_t*> durations[] = {
        {0, L"0:00"}, {9, L"0:09"}, {65, L"1:05"}, {3599, L"59:59"}, {3723, L"1:02:03"}};
    for (const auto& [seconds, text] : durations) {
        EXPECT_EQ(FormatDuration(seconds), text) << seconds;
    }
    EXPECT_EQ(FormatSpeed(0, 0, 1000), L"速度：--　剩余时间：--");
    // 1 MB a second with 9.5 MB to go: ten seconds, rounded up.
    EXPECT_EQ(FormatSpeed(1024 * 1024, 512 * 1024, 10 * 1024 * 1024),
              L"速度：1.0 MB/s　剩余时间：0:10");
}

TEST(UploadProgressTest, TheControlCarriesReportsAndTheCancelAcrossThreads) {
    UploadControl control(L"正在获取上传凭证");
    EXPECT_EQ(control.Read().stage, L"正在获取上传凭证");
    EXPECT_EQ(control.Read().total, -1);
    std::thread worker([&] {
        control.SetStage(L"正在上传");
        for (std::int64_t sent = 0; sent <= 1000; sent += 10) {
            control.Report(sent, 1000);
        }
        while (!control.Cancelled()) {
            std::this_thread::yield();
        }
    });
    while (control.Read().sent < 1000) {
        std::this_thread::yield();
    }
    control.Cancel();
    worker.join();
    EXPECT_EQ(control.Read().stage, L"正在上传");
    EXPECT_EQ(control.Read().total, 1000);

    // The check of stored parts counts apart from the upload, until the upload's next report.
    control.ReportCheck(5, 10);
    EXPECT_TRUE(control.Read().checking);
    EXPECT_EQ(control.Read().sent, 5);
    EXPECT_EQ(control.Read().total, 10);
    control.Report(20, 1000);
    EXPECT_FALSE(control.Read().checking);
    EXPECT_EQ(control.Read().sent, 20);
}

}  // namespace
