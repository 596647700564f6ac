// Caps the speed of one connection, to stand in for a long, lossy path: whoever moves bytes
// calls Take(n) afterwards, and it sleeps until the bytes so far fit the rate.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace sandbox {

class Throttle {
public:
    // rate: bytes per second; 0 leaves the speed alone. stopping ends a sleep early.
    Throttle(std::uint64_t rate, std::function<bool()> stopping);

    // False when the sleep was cut short because the sandbox stops.
    bool Take(std::uint64_t bytes);

private:
    using Clock = std::chrono::steady_clock;
    std::uint64_t rate_;
    std::function<bool()> stopping_;
    Clock::time_point start_;
    std::uint64_t moved_ = 0;
};

}  // namespace sandbox
