// The cap on a resumable upload's rate, shared by its parts in flight: a token bucket their read
// callbacks draw on, and a line in which parts that found it empty wait, paused, for their turn,
// so that one part cannot starve the others (a part left waiting for seconds would have its
// connection dropped by the peer). The transfer loop wakes the part whose turn has come and sleeps
// until the next turn. Every call is given the time, so that tests need neither clock nor sleep.
// One cap may be shared by several uploads, each on a thread of its own (a budget, budget.h): every
// call then locks, and each transfer loop wakes only the parts it owns.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>

namespace qiniu {

// The least rate a part in flight is left: one slower looks idle to a service, which drops its
// connection (the sandbox after a mean of 8 KiB/s, a real service at its own bound).
constexpr std::int64_t kLeastPartRate = 64 << 10;

// Parts to send at once when `asked` for and capped at bytes_per_second (0: no cap): as many as
// asked, but no more than leave each kLeastPartRate of the cap, and at least one.
int PartsInFlightUnderCap(std::int64_t bytes_per_second, int asked);

// The most an upload capped at bytes_per_second sends at once: about 50 ms of the rate, and at
// least 16 KiB, the least libcurl's upload buffer holds.
std::int64_t BurstOf(std::int64_t bytes_per_second);

class RateLimit {
public:
    using Clock = std::chrono::steady_clock;

    // A cap of bytes_per_second (at least 1; rates past 64 GiB/s, which no link of ours reaches,
    // count as 64 GiB/s), the bucket full at start.
    RateLimit(std::int64_t bytes_per_second, Clock::time_point start);

    RateLimit(const RateLimit&) = delete;
    RateLimit& operator=(const RateLimit&) = delete;

    // Bytes `who` may send at now, at most wanted, counted as sent. 0 when it must wait: it then
    // joins the line (once), and no one behind it gets a byte before it does. `owner` is the
    // transfer loop that lets `who` go on when its turn comes (Wake); null for a cap of one upload.
    std::int64_t Take(Clock::time_point now, const void* who, std::int64_t wanted,
                      const void* owner = nullptr);

    // When `who`, waiting, should ask again: once it is first in line and a grain has come in.
    // Clock::time_point::max() while others are before it, or when it is not waiting.
    Clock::time_point TurnOf(Clock::time_point now, const void* who) const;

    // `who` asks no more (its transfer ended): out of the line.
    void Leave(const void* who);

    // The waiting part of owner's whose turn has come, for owner to let go on: its next Take is
    // granted. Once per turn: null until that part has asked, while no turn has come, and while
    // the first in line is another owner's.
    const void* Wake(Clock::time_point now, const void* owner = nullptr);
    // Milliseconds until Wake has a part of owner's to give, rounded up so that the caller does
    // not wake just before it; bound_ms when that is later, or when none of owner's waits. While
    // another owner's part is first, no more than kSharedTurnMs: its owner lets it go, and the
    // next turn may be this owner's.
    int WaitMs(Clock::time_point now, int bound_ms, const void* owner = nullptr) const;

    std::int64_t rate() const { return rate_; }
    // What the bucket holds when full: BurstOf the rate.
    std::int64_t burst() const { return burst_; }
    // The least a waiting part is woken for: 16 KiB, or 50 ms of a slower rate, so that a fast
    // rate is not cut into tiny writes and a slow one still moves every 50 ms.
    std::int64_t grain() const { return grain_; }

    // How often a loop looks again for its turn while another owner's part is first in line.
    static constexpr int kSharedTurnMs = 10;

private:
    struct Waiting {
        const void* who;
        const void* owner;
    };
    struct Level {
        std::int64_t tokens;  // whole bytes
        std::int64_t carry;   // a part of a byte, in bytes x nanoseconds per second
    };
    // The bucket at now, from its level at last_.
    Level LevelAt(Clock::time_point now) const;
    Clock::time_point TurnOfFirst(Clock::time_point now) const;
    bool InLine(const void* who) const;

    std::int64_t rate_;
    std::int64_t burst_;
    std::int64_t grain_;
    std::int64_t fill_ns_;     // from empty to full; any longer pause fills it
    mutable std::mutex lock_;  // guards what follows
    Level level_;
    Clock::time_point last_;
    std::deque<Waiting> line_;
    bool woken_ = false;  // the first in line was woken and has not asked since
};

}  // namespace qiniu
