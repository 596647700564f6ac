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

// Many files: done of found, the bytes still to send being those of files neither skipped nor
// failed, and the time left only once there is a speed to tell it by.
TEST(ProgressLineTest, FormatFiles) {
    auto tally = [](std::int64_t found, std::int64_t foundBytes, std::int64_t stored,
                    std::int64_t skipped, std::int64_t skippedBytes, std::int64_t failed,
                    std::int64_t sent, bool walked) {
        BatchTally t;
        t.found = found;
        t.foundBytes = foundBytes;
        t.stored = stored;
        t.skipped = skipped;
        t.skippedBytes = skippedBytes;
        t.failed = failed;
        t.sentBytes = sent;
        t.walked = walked;
        return t;
    };
    const struct {
        BatchTally tally;
        double bytesPerSecond;
        const char* expected;
    } cases[] = {
        {tally(0, 0, 0, 0, 0, 0, 0, false), 0,
         "files 0 of 0 found so far (0 skipped, 0 failed), 0.0 MiB of 0.0 MiB, 0.0 MiB/s"},
        {tally(10, 10 << 20, 2, 3, 3 << 20, 1, 2 << 20, true), 1 << 20,
         "files 6 of 10 (3 skipped, 1 failed), 2.0 MiB of 7.0 MiB, 1.0 MiB/s, 5 s left"},
        {tally(400, 100LL << 20, 0, 0, 0, 0, 10 << 20, false), 1 << 20,
         "files 0 of 400 found so far (0 skipped, 0 failed), 10.0 MiB of 100.0 MiB, 1.0 MiB/s, "
         "1 min 30 s left"},
        {tally(5, 5LL << 30, 0, 0, 0, 0, 0, true), 1 << 20,
         "files 0 of 5 (0 skipped, 0 failed), 0.0 MiB of 5120.0 MiB, 1.0 MiB/s, 1 h 25 min left"},
        {tally(3, 3 << 20, 3, 0, 0, 0, 3 << 20, true), 1 << 20,
         "files 3 of 3 (0 skipped, 0 failed), 3.0 MiB of 3.0 MiB, 1.0 MiB/s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProgressLine::FormatFiles(c.tally, c.bytesPerSecond), c.expected);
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
