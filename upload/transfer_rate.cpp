#include "upload/transfer_rate.h"

namespace {

// The window the speed is measured over: long enough to smooth a bursty transfer, short enough
// to follow a change of the network.
constexpr double kRateWindowSeconds = 3.0;

}  // namespace

void TransferRate::Add(double seconds, std::int64_t sent) {
    samples_.emplace_back(seconds, sent);
    // Keep one sample at or before the window's start, so that the window is always spanned.
    while (samples_.size() > 2 && samples_[1].first <= seconds - kRateWindowSeconds) {
        samples_.pop_front();
    }
}

double TransferRate::BytesPerSecond() const {
    if (samples_.size() < 2) {
        return 0;
    }
    const auto& [firstTime, firstSent] = samples_.front();
    const auto& [lastTime, lastSent] = samples_.back();
    if (lastTime <= firstTime || lastSent <= firstSent) {
        return 0;
    }
    return static_cast<double>(lastSent - firstSent) / (lastTime - firstTime);
}
