// The speed of an upload over its last few seconds, for the progress window and zolvane-cli's
// progress line alike.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>

class TransferRate {
public:
    // A sample of the bytes stored so far, seconds after some fixed start. Bytes stored before
    // the first sample (parts an earlier run stored, which the first report already counts) are
    // not counted as sent fast; nor is a burst that a window of a few seconds smooths out.
    void Add(double seconds, std::int64_t sent);
    // Bytes a second; 0 until the samples span some time.
    double BytesPerSecond() const;

private:
    std::deque<std::pair<double, std::int64_t>> samples_;
};
