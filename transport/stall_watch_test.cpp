#include "transport/stall_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;
using Progress = StallWatch::Progress;

// One look at the transfer: at `at` ms after the start it stands at `progress`; the attempt
// must then fail at `deadline` ms (-1: no limit applies).
struct Step {
    long at;
    Progress progress;
    long deadline;
};

struct WatchCase {
    const char* name;
    StallWatch::Limits limits;
    std::vector<Step> steps;
};

constexpr StallWatch::Limits kPostLimits{milliseconds(0), milliseconds(2000), milliseconds(1500),
                                         milliseconds(1500)};

Progress Resolved() { return {true, false, false, 0, 0}; }
Progress Connected() { return {true, true, false, 0, 0}; }
Progress Secured() { return {true, true, true, 0, 0}; }
Progress Sent(unsigned long sent, unsigned long received = 0) {
    return {true, true, true, sent, received};
}

class StallWatchTest : public testing::TestWithParam<WatchCase> {};

TEST_P(StallWatchTest, FailsAfterTheLimitOfThePhase) {
    const auto start = StallWatch::Clock::time_point() + std::chrono::hours(1);
    StallWatch watch(GetParam().limits, start);
    for (const Step& step : GetParam().steps) {
        const auto now = start + milliseconds(step.at);
        watch.Observe(step.progress, now);
        const auto deadline = watch.Deadline();
        SCOPED_TRACE("at " + std::to_string(step.at) + " ms");
        if (step.deadline < 0) {
            EXPECT_FALSE(deadline.has_value());
            EXPECT_FALSE(watch.Expired(now + std::chrono::hours(24)));
            continue;
        }
        ASSERT_TRUE(deadline.has_value());
        EXPECT_EQ(*deadline - start, milliseconds(step.deadline));
        EXPECT_EQ(watch.Expired(now), step.at >= step.deadline);
        EXPECT_FALSE(watch.Expired(*deadline - milliseconds(1)));
        EXPECT_TRUE(watch.Expired(*deadline));
    }
}

TEST(StallWatchOverallTest, TellsWhichLimitRanOut) {
    const auto start = StallWatch::Clock::time_point() + std::chrono::hours(1);
    StallWatch watch(kPostLimits, start);
    EXPECT_EQ(watch.OverallLimit(), milliseconds(5000));
    watch.Observe(Sent(180), start);
    EXPECT_EQ(watch.Check(start + milliseconds(1499)), StallWatch::Exceeded::kNone);
    EXPECT_EQ(watch.Check(start + milliseconds(1500)), StallWatch::Exceeded::kNoProgress);
    for (long at = 1000; at <= 4000; at += 1000) {
        watch.Observe(Sent(180, static_cast<unsigned long>(at)), start + milliseconds(at));
    }
    EXPECT_EQ(watch.Check(start + milliseconds(4999)), StallWatch::Exceeded::kNone);
    EXPECT_EQ(watch.Check(start + milliseconds(5000)), StallWatch::Exceeded::kOverall);

    // A part without a limit leaves the whole without one.
    StallWatch open({milliseconds(0), milliseconds(2000), milliseconds(0), milliseconds(1500)},
                    start);
    EXPECT_EQ(open.OverallLimit(), milliseconds(0));
}

const WatchCase kWatchCases[] = {
    // Name resolution has no limit of its own; the connect limit starts once it is done.
    {"slow_resolution_is_not_limited",
     kPostLimits,
     {{0, {}, -1}, {60000, {}, -1}, {61000, Resolved(), 63000}, {62999, Resolved(), 63000}}},
    {"resolution_limit",
     {milliseconds(300), milliseconds(2000), milliseconds(0), milliseconds(0)},
     {{0, {}, 300}, {299, {}, 300}, {300, {}, 300}}},
    {"connect_that_never_completes",
     kPostLimits,
     {{1, Resolved(), 2001}, {1500, Resolved(), 2001}, {2001, Resolved(), 2001}}},
    // After connecting, the handshake and the request count as sending.
    {"handshake_that_never_completes",
     kPostLimits,
     {{1, Connected(), 1501}, {1000, Connected(), 1501}, {1501, Connected(), 1501}}},
    {"server_that_never_answers",
     kPostLimits,
     {{1, Connected(), 1501},
      {40, Secured(), 1540},
      {41, Sent(180), 1541},
      {1000, Sent(180), 1541},
      {1541, Sent(180), 1541}}},
    // Each piece received moves the deadline; a steady trickle never fails.
    {"slow_answer_keeps_going",
     kPostLimits,
     {{10, Sent(180), 1510},
      {1400, Sent(180, 20), 2900},
      {2800, Sent(180, 40), 4300},
      {4299, Sent(180, 40), 4300}}},
    // Looking again without progress does not move the deadline.
    {"repeated_looks_are_not_progress",
     kPostLimits,
     {{10, Sent(180, 5), 1510}, {700, Sent(180, 5), 1510}, {1400, Sent(180, 5), 1510}}},
    // Counters that seem to fall back (libcurl restarting its timings on a redirect) do not
    // count as progress, and a phase once reached stays reached.
    {"no_step_back",
     kPostLimits,
     {{10, Sent(180, 100), 1510}, {500, Resolved(), 1510}, {900, Sent(90, 50), 1510}}},
    // A drip: progress every second, but the attempt as a whole ends 5 s (2 + 1.5 + 1.5) after
    // name resolution.
    {"drip_meets_the_overall_limit",
     kPostLimits,
     {{10, Sent(180), 1510},
      {1000, Sent(180, 1), 2500},
      {2000, Sent(180, 2), 3500},
      {3000, Sent(180, 3), 4500},
      {4000, Sent(180, 4), 5010},
      {5009, Sent(180, 5), 5010}}},
    {"overall_limit_counts_from_resolution",
     kPostLimits,
     {{30000, Resolved(), 32000}, {31000, Sent(180), 32500}, {34900, Sent(180, 9), 35000}}},
    {"no_limit_once_sent",
     {milliseconds(0), milliseconds(2000), milliseconds(1500), milliseconds(0)},
     {{10, Connected(), 1510}, {20, Sent(180), -1}}},
    {"no_limits_at_all", {}, {{0, {}, -1}, {10, Resolved(), -1}, {20, Connected(), -1}}},
};

INSTANTIATE_TEST_SUITE_P(Timelines, StallWatchTest, testing::ValuesIn(kWatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
