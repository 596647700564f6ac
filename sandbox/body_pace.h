// How slowly a request's body may arrive. The HTTP library bounds each read of a socket (5 s) but
// not how little a read brings, so a client that drips a byte every couple of seconds held a
// worker for as long as its announced length lasted; enough of them held every worker. A body
// must come without a silence longer than `silence` and, over each `window` of time spent waiting
// for it, at a mean of at least `min_rate` bytes per second. Only time spent waiting for the
// client counts: the sandbox's own pauses (its rate cap, the disk) are not the client's doing.
#pragma once

#include <chrono>
#include <cstdint>

namespace sandbox {

struct BodyPaceLimits {
    std::chrono::milliseconds silence{5000};
    std::chrono::milliseconds window{10000};
    std::uint64_t min_rate = 8 << 10;  // bytes per second
};

class BodyPace {
public:
    using Duration = std::chrono::steady_clock::duration;

    explicit BodyPace(BodyPaceLimits limits = {}) : limits_(limits) {}

    // How long the reader may wait for the client before it must report.
    Duration WaitLimit() const;
    // The reader waited `waited` for the client, then got `bytes` (0: none came). False once the
    // body is too slow or has been silent too long; it stays false.
    bool Waited(Duration waited, std::uint64_t bytes);

    bool too_slow() const { return too_slow_; }

private:
    BodyPaceLimits limits_;
    Duration silent_{0};         // since the last byte
    Duration window_waited_{0};  // waiting time in the current window
    std::uint64_t window_bytes_ = 0;
    bool too_slow_ = false;
};

}  // namespace sandbox
