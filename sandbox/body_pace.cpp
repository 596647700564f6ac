#include "sandbox/body_pace.h"

#include <algorithm>

namespace sandbox {

BodyPace::Duration BodyPace::WaitLimit() const {
    const Duration left = std::min<Duration>(limits_.silence - silent_,
                                             limits_.window - window_waited_);
    return std::max<Duration>(left, std::chrono::milliseconds(1));
}

bool BodyPace::Waited(Duration waited, std::uint64_t bytes) {
    if (too_slow_) return false;
    silent_ = bytes > 0 ? Duration(0) : silent_ + waited;
    window_waited_ += waited;
    window_bytes_ += bytes;
    if (silent_ >= limits_.silence) {
        too_slow_ = true;
    } else if (window_waited_ >= limits_.window) {
        const double seconds = std::chrono::duration<double>(window_waited_).count();
        too_slow_ = static_cast<double>(window_bytes_) < seconds * static_cast<double>(limits_.min_rate);
        window_waited_ = Duration(0);
        window_bytes_ = 0;
    }
    return !too_slow_;
}

}  // namespace sandbox
