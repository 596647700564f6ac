// The speed both front-ends show.
#include "upload/transfer_rate.h"

#include <gtest/gtest.h>

namespace {

TEST(TransferRateTest, TheSpeedCountsOnlyBytesSentWhileWatched) {
    TransferRate rate;
    EXPECT_EQ(rate.BytesPerSecond(), 0);
    // A resumed upload: 900 MB were stored by an earlier run.
    rate.Add(0.0, 900'000'000);
    EXPECT_EQ(rate.BytesPerSecond(), 0);
    rate.Add(1.0, 901'000'000);
    EXPECT_DOUBLE_EQ(rate.BytesPerSecond(), 1'000'000);
    rate.Add(2.0, 902'000'000);
    EXPECT_DOUBLE_EQ(rate.BytesPerSecond(), 1'000'000);
    // A stall: the speed falls as it fills the last three seconds, then shows nothing moving.
    rate.Add(3.0, 902'000'000);
    rate.Add(4.0, 902'000'000);
    EXPECT_DOUBLE_EQ(rate.BytesPerSecond(), 1'000'000.0 / 3);
    rate.Add(5.0, 902'000'000);
    EXPECT_EQ(rate.BytesPerSecond(), 0);
}

}  // namespace
