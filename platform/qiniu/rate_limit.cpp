#include "platform/qiniu/rate_limit.h"

#include <algorithm>

namespace qiniu {

namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
// Nanoseconds times bytes per second stay within 64 bits below this rate.
constexpr std::int64_t kMaxRate = std::int64_t{1} << 36;
// The bucket holds 1/20 s (50 ms) of the rate, and at least 16 KiB.
constexpr std::int64_t kBurstShare = 20;
constexpr std::int64_t kMinBurst = 16 << 10;
constexpr std::int64_t kMaxGrain = 16 << 10;

}  // namespace

int PartsInFlightUnderCap(std::int64_t bytes_per_second, int asked) {
    if (bytes_per_second <= 0) return std::max(asked, 1);
    const std::int64_t room = bytes_per_second / kLeastPartRate;
    return static_cast<int>(std::clamp<std::int64_t>(room, 1, std::max(asked, 1)));
}

std::int64_t BurstOf(std::int64_t bytes_per_second) {
    return std::max(bytes_per_second / kBurstShare, kMinBurst);
}

RateLimit::RateLimit(std::int64_t bytes_per_second, Clock::time_point start)
    : rate_(std::clamp<std::int64_t>(bytes_per_second, 1, kMaxRate)),
      burst_(BurstOf(rate_)),
      grain_(std::clamp<std::int64_t>(rate_ / kBurstShare, 1, kMaxGrain)),
      fill_ns_((burst_ * kNsPerSecond + rate_ - 1) / rate_),
      level_{burst_, 0},
      last_(start) {}

RateLimit::Level RateLimit::LevelAt(Clock::time_point now) const {
    if (now <= last_) return level_;
    const Clock::duration elapsed = now - last_;
    if (elapsed >= std::chrono::nanoseconds(fill_ns_)) return {burst_, 0};
    // The fraction of a byte is carried, so that many small steps add up to the rate exactly.
    const std::int64_t in =
        std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() * rate_ +
        level_.carry;
    Level level{level_.tokens + in / kNsPerSecond, in % kNsPerSecond};
    if (level.tokens >= burst_) level = {burst_, 0};
    return level;
}

std::int64_t RateLimit::Take(Clock::time_point now, const void* who, std::int64_t wanted,
                             const void* owner) {
    if (wanted <= 0) return 0;
    const std::lock_guard<std::mutex> hold(lock_);
    level_ = LevelAt(now);
    last_ = std::max(last_, now);
    const bool first = line_.empty() || line_.front().who == who;
    if (first && !line_.empty()) woken_ = false;
    if (first && level_.tokens >= std::min(wanted, grain_)) {
        const std::int64_t granted = std::min(wanted, level_.tokens);
        level_.tokens -= granted;
        if (!line_.empty()) line_.pop_front();
        return granted;
    }
    if (!InLine(who)) line_.push_back(Waiting{who, owner});
    return 0;
}

bool RateLimit::InLine(const void* who) const {
    return std::any_of(line_.begin(), line_.end(),
                       [who](const Waiting& w) { return w.who == who; });
}

RateLimit::Clock::time_point RateLimit::TurnOfFirst(Clock::time_point now) const {
    const Level level = LevelAt(now);
    if (level.tokens >= grain_) return now;
    const std::int64_t missing = (grain_ - level.tokens) * kNsPerSecond - level.carry;
    return std::max(now, last_) + std::chrono::nanoseconds((missing + rate_ - 1) / rate_);
}

RateLimit::Clock::time_point RateLimit::TurnOf(Clock::time_point now, const void* who) const {
    const std::lock_guard<std::mutex> hold(lock_);
    if (line_.empty() || line_.front().who != who) return Clock::time_point::max();
    return TurnOfFirst(now);
}

void RateLimit::Leave(const void* who) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (!line_.empty() && line_.front().who == who) woken_ = false;
    line_.erase(std::remove_if(line_.begin(), line_.end(),
                               [who](const Waiting& w) { return w.who == who; }),
                line_.end());
}

const void* RateLimit::Wake(Clock::time_point now, const void* owner) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (line_.empty() || woken_ || line_.front().owner != owner || TurnOfFirst(now) > now) {
        return nullptr;
    }
    woken_ = true;
    return line_.front().who;
}

int RateLimit::WaitMs(Clock::time_point now, int bound_ms, const void* owner) const {
    const std::lock_guard<std::mutex> hold(lock_);
    if (line_.empty()) return bound_ms;
    if (line_.front().owner != owner) {
        const bool mine = std::any_of(line_.begin(), line_.end(),
                                      [owner](const Waiting& w) { return w.owner == owner; });
        return mine ? std::min(bound_ms, kSharedTurnMs) : bound_ms;
    }
    if (woken_) return bound_ms;
    const std::int64_t ms =
        std::chrono::ceil<std::chrono::milliseconds>(TurnOfFirst(now) - now).count();
    return static_cast<int>(std::clamp<std::int64_t>(ms, 0, bound_ms));
}

}  // namespace qiniu
