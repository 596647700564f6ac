#include "transport/stall_watch.h"

#include <algorithm>

StallWatch::StallWatch(Limits limits, Clock::time_point start) : limits_(limits), mark_(start) {}

void StallWatch::Observe(const Progress& progress, Clock::time_point now) {
    Progress next = seen_;
    // A transfer never goes back to an earlier phase: latch each step (libcurl resets some of
    // its timings when it follows a redirect).
    next.resolved = seen_.resolved || progress.resolved || progress.connected;
    next.connected = seen_.connected || progress.connected;
    next.secured = seen_.secured || progress.secured;
    if (progress.bytesSent > next.bytesSent) next.bytesSent = progress.bytesSent;
    if (progress.bytesReceived > next.bytesReceived) next.bytesReceived = progress.bytesReceived;

    const bool moved = next.resolved != seen_.resolved || next.connected != seen_.connected ||
                       next.secured != seen_.secured || next.bytesSent != seen_.bytesSent ||
                       next.bytesReceived != seen_.bytesReceived;
    if (moved) mark_ = now;
    if (next.resolved && !resolvedAt_) resolvedAt_ = now;
    seen_ = next;
}

std::optional<StallWatch::Clock::time_point> StallWatch::ProgressDeadline() const {
    std::chrono::milliseconds limit;
    if (!seen_.resolved) {
        limit = limits_.resolve;
    } else if (!seen_.connected) {
        limit = limits_.connect;
    } else if (seen_.bytesSent == 0) {
        // The TLS handshake and the request itself: the sending side of the exchange.
        limit = limits_.send;
    } else {
        limit = limits_.receive;
    }
    if (limit <= std::chrono::milliseconds::zero()) return std::nullopt;
    return mark_ + limit;
}

std::chrono::milliseconds StallWatch::OverallLimit() const {
    using std::chrono::milliseconds;
    if (limits_.connect <= milliseconds::zero() || limits_.send <= milliseconds::zero() ||
        limits_.receive <= milliseconds::zero()) {
        return milliseconds::zero();
    }
    return limits_.connect + limits_.send + limits_.receive;
}

std::optional<StallWatch::Clock::time_point> StallWatch::OverallDeadline() const {
    const std::chrono::milliseconds limit = OverallLimit();
    if (!resolvedAt_ || limit <= std::chrono::milliseconds::zero()) return std::nullopt;
    return *resolvedAt_ + limit;
}

std::optional<StallWatch::Clock::time_point> StallWatch::Deadline() const {
    const auto progress = ProgressDeadline();
    const auto overall = OverallDeadline();
    if (progress && overall) return std::min(*progress, *overall);
    return progress ? progress : overall;
}

StallWatch::Exceeded StallWatch::Check(Clock::time_point now) const {
    if (const auto overall = OverallDeadline(); overall && now >= *overall) {
        return Exceeded::kOverall;
    }
    if (const auto progress = ProgressDeadline(); progress && now >= *progress) {
        return Exceeded::kNoProgress;
    }
    return Exceeded::kNone;
}

bool StallWatch::Expired(Clock::time_point now) const { return Check(now) != Exceeded::kNone; }
