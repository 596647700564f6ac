#include "sandbox/throttle.h"

#include <algorithm>
#include <thread>

namespace sandbox {

namespace {
constexpr auto kSlice = std::chrono::milliseconds(50);
}  // namespace

Throttle::Throttle(std::uint64_t rate, std::function<bool()> stopping)
    : rate_(rate), stopping_(std::move(stopping)), start_(Clock::now()) {}

bool Throttle::Take(std::uint64_t bytes) {
    if (rate_ == 0) return true;
    moved_ += bytes;
    const auto due =
        start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                     static_cast<double>(moved_) / static_cast<double>(rate_)));
    for (auto now = Clock::now(); now < due; now = Clock::now()) {
        if (stopping_()) return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(due - now, kSlice));
    }
    return true;
}

}  // namespace sandbox
