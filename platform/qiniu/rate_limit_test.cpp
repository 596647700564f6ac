// The shared cap of a resumable upload's rate, on a clock the tests move by hand.
#include "platform/qiniu/rate_limit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

namespace {

using qiniu::RateLimit;
using Clock = RateLimit::Clock;
using std::chrono::nanoseconds;

constexpr std::int64_t kKiB = 1 << 10;
constexpr std::int64_t kMiB = 1 << 20;
// What libcurl asks a part's read callback for at a time.
constexpr std::int64_t kAsk = 512 * kKiB;
const Clock::time_point kStart = Clock::time_point() + std::chrono::hours(1);

std::int64_t NsSince(Clock::time_point start, Clock::time_point now) {
    return std::chrono::duration_cast<nanoseconds>(now - start).count();
}

// The bytes that rate lets through in elapsed_ns (at most about 10^18 bytes x ns/s here), beyond
// the full bucket it starts with.
std::int64_t Earned(std::int64_t rate, std::int64_t elapsed_ns) {
    return rate * elapsed_ns / 1'000'000'000;
}

// A part left less than 64 KiB/s of the cap looks idle to the service, which drops it (16 KiB/s
// over 4 parts failed after 33 s with a broken pipe): fewer parts go at once, down to one.
TEST(RateLimitTest, LowCapSendsFewerPartsAtOnce) {
    const struct {
        std::int64_t rate;
        int asked;
        int parts;
    } cases[] = {
        {0, 4, 4},  // no cap
        {0, 16, 16},
        {1, 4, 1},
        {16 * kKiB, 4, 1},
        {16 * kKiB, 1, 1},
        {64 * kKiB - 1, 4, 1},
        {64 * kKiB, 4, 1},
        {128 * kKiB - 1, 4, 1},
        {128 * kKiB, 4, 2},
        {192 * kKiB, 4, 3},
        {256 * kKiB, 4, 4},
        {8 * kMiB, 4, 4},  // never more than asked
        {8 * kMiB, 16, 16},
        {std::int64_t{1} << 62, 16, 16},
        {64 * kKiB, 0, 1},  // at least one, whatever was asked
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qiniu::PartsInFlightUnderCap(c.rate, c.asked), c.parts)
            << c.rate << " B/s, " << c.asked << " asked";
    }
}

TEST(RateLimitTest, BucketHoldsFiftyMillisecondsOfTheRateAndNoLessThan16KiB) {
    const struct {
        std::int64_t rate;
        std::int64_t burst;
        std::int64_t grain;
    } cases[] = {
        {1, 16 * kKiB, 1},
        {1000, 16 * kKiB, 50},
        {320 * kKiB, 16 * kKiB, 16 * kKiB},
        {2 * kMiB, 104857, 16 * kKiB},
        {8 * kMiB, 419430, 16 * kKiB},
        // Past 64 GiB/s, as 64 GiB/s: no overflow however long the pause.
        {INT64_MAX, (std::int64_t{1} << 36) / 20, 16 * kKiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        RateLimit limit(c.rate, kStart);
        EXPECT_EQ(limit.burst(), c.burst);
        EXPECT_EQ(limit.grain(), c.grain);
        int sender = 0;
        // Full at the start, and never fuller after a pause, short or long.
        EXPECT_EQ(limit.Take(kStart, &sender, 1), 1);
        const std::int64_t rate = std::min(c.rate, std::int64_t{1} << 36);
        const Clock::time_point half = kStart + nanoseconds(c.burst * 1'000'000'000 / rate / 2);
        EXPECT_EQ(limit.Take(half, &sender, INT64_MAX), c.burst);
        EXPECT_EQ(limit.Take(half, &sender, 1), 0);
        const Clock::time_point later = half + std::chrono::hours(24 * 365);
        EXPECT_EQ(limit.Take(later, &sender, INT64_MAX), c.burst);
    }
}

// A sender that asks again the moment it is told to gets exactly the rate, however many steps
// it takes and whatever the rate's fraction of a byte per nanosecond: no part of a byte is lost
// or made up from one step to the next.
TEST(RateLimitTest, SenderThatAsksWhenToldGetsExactlyTheRate) {
    for (const std::int64_t rate :
         {std::int64_t{999}, std::int64_t{1000}, 3 * kMiB + 7, 8 * kMiB}) {
        SCOPED_TRACE(rate);
        RateLimit limit(rate, kStart);
        int sender = 0;
        Clock::time_point now = kStart;
        std::int64_t sent = 0;
        int steps = 0;
        while (true) {
            const std::int64_t n = limit.Take(now, &sender, kAsk);
            ASSERT_LE(n, kAsk);
            sent += n;
            if (n != 0) continue;
            const Clock::time_point turn = limit.TurnOf(now, &sender);
            ASSERT_GT(turn, now);
            ASSERT_LT(turn, now + std::chrono::seconds(1));
            if (turn > kStart + std::chrono::seconds(10)) break;
            now = turn;
            ++steps;
        }
        EXPECT_GT(steps, 199);
        EXPECT_EQ(sent, limit.burst() + Earned(rate, NsSince(kStart, now)));
    }
}

// However irregular the asks, the bytes granted by any moment stay within the full bucket plus
// the rate times the time gone.
TEST(RateLimitTest, IrregularAsksNeverGetMoreThanTheRate) {
    const std::int64_t rate = 2 * kMiB;
    RateLimit limit(rate, kStart);
    int senders[3] = {};
    Clock::time_point now = kStart;
    std::int64_t sent = 0;
    std::uint32_t seed = 12345;
    auto next = [&seed](std::uint32_t bound) {
        seed = seed * 1103515245 + 12345;
        return (seed >> 8) % bound;
    };
    for (int i = 0; i < 20000; ++i) {
        now += nanoseconds(next(3'000'000));
        int* who = &senders[next(3)];
        sent += limit.Take(now, who, 1 + next(kAsk));
        ASSERT_LE(sent, limit.burst() + Earned(rate, NsSince(kStart, now))) << i;
    }
    // Something went too: the senders are not locked out for good by their line.
    EXPECT_GT(sent, Earned(rate, NsSince(kStart, now)) / 2);
}

// Parts that found the bucket empty go in the order they came, each when its turn has come,
// and a part that was not waiting cannot go before them.
TEST(RateLimitTest, WaitingPartsTakeTurns) {
    const std::int64_t rate = 2 * kMiB;
    // A grain (16 KiB) of 2 MiB/s comes in 1/128 s.
    const nanoseconds grainTime(7'812'500);
    RateLimit limit(rate, kStart);
    int a = 0;
    int b = 0;
    int c = 0;
    int late = 0;
    ASSERT_EQ(limit.Take(kStart, &a, INT64_MAX), limit.burst());
    for (const int* who : {&b, &c, &a}) EXPECT_EQ(limit.Take(kStart, who, kAsk), 0);
    EXPECT_EQ(limit.Take(kStart, &b, kAsk), 0);  // asking twice keeps one place in the line

    Clock::time_point now = kStart;
    const int* expected[] = {&b, &c, &a, &b, &c, &a};
    for (const int* turn : expected) {
        for (const int* other : {&a, &b, &c}) {
            if (other != turn) {
                EXPECT_EQ(limit.TurnOf(now, other), Clock::time_point::max());
            }
        }
        const Clock::time_point when = limit.TurnOf(now, turn);
        EXPECT_EQ(when, now + grainTime);
        now = when;
        // Those behind it get nothing even with a grain in the bucket.
        for (const int* other : {&a, &b, &c}) {
            if (other != turn) {
                EXPECT_EQ(limit.Take(now, other, kAsk), 0);
            }
        }
        EXPECT_EQ(limit.Take(now, &late, kAsk), 0);
        limit.Leave(&late);
        EXPECT_EQ(limit.Take(now, turn, kAsk), limit.grain());
        EXPECT_EQ(limit.Take(now, turn, kAsk), 0);  // and back to the end of the line
    }
}

// The transfer loop wakes the first waiting part once its turn has come, once, and sleeps until
// then: not past it, nor a moment before it (which would spin).
TEST(RateLimitTest, LoopWakesEachTurnOnceAndSleepsUntilTheNext) {
    RateLimit limit(2 * kMiB, kStart);
    int a = 0;
    int b = 0;
    int c = 0;
    EXPECT_EQ(limit.Wake(kStart), nullptr);
    EXPECT_EQ(limit.WaitMs(kStart, 100), 100);  // no one waits
    ASSERT_EQ(limit.Take(kStart, &a, INT64_MAX), limit.burst());
    EXPECT_EQ(limit.Take(kStart, &b, kAsk), 0);
    EXPECT_EQ(limit.Take(kStart, &c, kAsk), 0);

    // A grain of 2 MiB/s comes in 7.8125 ms.
    EXPECT_EQ(limit.Wake(kStart), nullptr);
    EXPECT_EQ(limit.WaitMs(kStart, 100), 8);
    EXPECT_EQ(limit.WaitMs(kStart, 5), 5);
    Clock::time_point now = kStart + nanoseconds(7'812'499);
    EXPECT_EQ(limit.Wake(now), nullptr);
    EXPECT_EQ(limit.WaitMs(now, 100), 1);
    now += nanoseconds(1);
    EXPECT_EQ(limit.WaitMs(now, 100), 0);
    EXPECT_EQ(limit.Wake(now), &b);
    // Woken, b has yet to ask: nothing more to wake, however long the loop sleeps.
    EXPECT_EQ(limit.Wake(now + std::chrono::seconds(1)), nullptr);
    EXPECT_EQ(limit.WaitMs(now, 100), 100);
    EXPECT_EQ(limit.Take(now, &b, kAsk), limit.grain());
    EXPECT_EQ(limit.Wake(now), nullptr);
    EXPECT_EQ(limit.WaitMs(now, 100), 8);

    // c is woken and its transfer ends before it asks: a, behind it, goes at once.
    now += nanoseconds(7'812'500);
    EXPECT_EQ(limit.Take(now, &a, kAsk), 0);
    EXPECT_EQ(limit.Wake(now), &c);
    limit.Leave(&c);
    EXPECT_EQ(limit.WaitMs(now, 100), 0);
    EXPECT_EQ(limit.Wake(now), &a);
    // It takes its grain; asking again, it finds the bucket empty and waits for its next turn.
    EXPECT_EQ(limit.Take(now, &a, kAsk), limit.grain());
    EXPECT_EQ(limit.Take(now, &a, kAsk), 0);
    EXPECT_EQ(limit.Wake(now), nullptr);
}

// A part whose transfer ended while it waited must not hold up those behind it.
TEST(RateLimitTest, PartThatLeavesFreesTheLine) {
    RateLimit limit(2 * kMiB, kStart);
    int a = 0;
    int b = 0;
    ASSERT_EQ(limit.Take(kStart, &a, INT64_MAX), limit.burst());
    EXPECT_EQ(limit.Take(kStart, &a, kAsk), 0);
    EXPECT_EQ(limit.Take(kStart, &b, kAsk), 0);
    const Clock::time_point later = kStart + std::chrono::seconds(1);
    EXPECT_EQ(limit.Take(later, &b, kAsk), 0);
    limit.Leave(&a);
    EXPECT_EQ(limit.TurnOf(later, &b), later);
    EXPECT_EQ(limit.Take(later, &b, kAsk), limit.burst());
    EXPECT_EQ(limit.TurnOf(later, &b), Clock::time_point::max());
}

// A part's last bytes, fewer than a grain, go as soon as they are there; more wait for a grain.
TEST(RateLimitTest, AskForLessThanAGrainGoesOnceThatMuchIsThere) {
    RateLimit limit(1 * kMiB, kStart);
    int a = 0;
    ASSERT_EQ(limit.Take(kStart, &a, INT64_MAX), limit.burst());
    // 1 MiB/s: 100 bytes take 95,368 ns (rounded up).
    const Clock::time_point hundred = kStart + nanoseconds(95'368);
    EXPECT_EQ(limit.Take(hundred - nanoseconds(1), &a, 100), 0);
    EXPECT_EQ(limit.Take(hundred, &a, 1000), 0);
    EXPECT_EQ(limit.Take(hundred, &a, 100), 100);
}

}  // namespace

// One cap shared by the loops of several uploads: each loop wakes only its own parts, and while
// another loop's part is first it looks again soon, since the turn after may be its own.
TEST(RateLimitTest, SharedCapWakesOnlyTheOwnersParts) {
    RateLimit limit(2 * kMiB, kStart);
    int one = 0;  // two loops
    int two = 0;
    int a = 0;  // a part of one's
    int b = 0;  // a part of two's
    ASSERT_EQ(limit.Take(kStart, &a, INT64_MAX, &one), limit.burst());
    EXPECT_EQ(limit.Take(kStart, &b, kAsk, &two), 0);
    EXPECT_EQ(limit.Take(kStart, &a, kAsk, &one), 0);
    // Nothing of one's is first: it waits no longer than a shared turn; two waits for its grain.
    EXPECT_EQ(limit.WaitMs(kStart, 100, &one), RateLimit::kSharedTurnMs);
    EXPECT_EQ(limit.WaitMs(kStart, 100, &two), 8);
    // A loop with no part waiting sleeps its whole bound.
    int three = 0;
    EXPECT_EQ(limit.WaitMs(kStart, 100, &three), 100);

    const Clock::time_point turn = kStart + nanoseconds(7'812'500);
    EXPECT_EQ(limit.Wake(turn, &one), nullptr);
    EXPECT_EQ(limit.Wake(turn, &two), &b);
    // b woken and yet to ask: one still looks again soon, for the turn after b's.
    EXPECT_EQ(limit.WaitMs(turn, 100, &one), RateLimit::kSharedTurnMs);
    EXPECT_EQ(limit.Take(turn, &b, kAsk, &two), limit.grain());
    EXPECT_EQ(limit.Wake(turn + nanoseconds(7'812'500), &two), nullptr);
    EXPECT_EQ(limit.Wake(turn + nanoseconds(7'812'500), &one), &a);
}
