#include "tools/progress_line.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgressLineTest, Format) {
    const struct {
        std::int64_t sent, total;
        double bytesPerSecond;
        const char* expected;
    } cases[] = {
        {0, 0, 0, "0.0 MiB of 0.0 MiB (100%), 0.0 MiB/s"},
        {0, 1 << 20, 0, "0.0 MiB of 1.0 MiB (0%), 0.0 MiB/s"},
        {512 << 10, 1 << 20, 1 << 20, "0.5 MiB of 1.0 MiB (50%), 1.0 MiB/s"},
        // Percent of a large file must not overflow; the speed is the rate's, not the amount's
        // over the time (a resumed upload has most of its amount already stored).
        {3LL << 30, 4LL << 30, 3 << 20, "3072.0 MiB of 4096.0 MiB (75%), 3.0 MiB/s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProgressLine::Format(c.sent, c.total, c.bytesPerSecond), c.expected);
    }
}

}  // namespace
