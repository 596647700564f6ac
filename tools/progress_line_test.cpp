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

// Before a resumed upload goes on, the parts an earlier run stored are read again: the line says
// so in the same form, without a speed, since nothing is sent.
TEST(ProgressLineTest, FormatCheck) {
    const struct {
        std::int64_t checked, total;
        const char* expected;
    } cases[] = {
        {0, 8 << 20, "checking stored parts: 0.0 MiB of 8.0 MiB (0%)"},
        {3LL << 30, 4LL << 30, "checking stored parts: 3072.0 MiB of 4096.0 MiB (75%)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProgressLine::FormatCheck(c.checked, c.total), c.expected);
    }
}

// A terminal that obeys escapes has the rest of the line erased; a console that does not would
// print ESC [ K as characters, so the old line is covered with spaces instead, and nothing of it
// may stay visible past the new one.
TEST(ProgressLineTest, RedrawsOverTheLineBefore) {
    const struct {
        const char* line;
        std::size_t drawnWidth;
        bool escapes;
        const char* expected;
    } cases[] = {
        {"0.5 MiB", 0, true, "\r\033[K0.5 MiB"},
        {"", 7, true, "\r\033[K"},
        {"0.5 MiB", 0, false, "\r0.5 MiB"},
        {"10.5 MiB", 7, false, "\r10.5 MiB"},
        {"9 MiB", 8, false, "\r9 MiB   "},
        {"", 8, false, "\r        \r"},
        {"", 0, false, "\r"},
    };
    for (const auto& c : cases) {
        const std::string redraw = ProgressLine::Redraw(c.line, c.drawnWidth, c.escapes);
        EXPECT_EQ(redraw, c.expected) << c.line << " over " << c.drawnWidth;
        if (!c.escapes) {
            EXPECT_EQ(redraw.find('\033'), std::string::npos);
        }
    }
}

}  // namespace
