// The progress line zolvane-cli draws on a terminal while a file goes out.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "upload/transfer_rate.h"

class ProgressLine {
public:
    // Draws nothing unless out is a terminal.
    explicit ProgressLine(std::FILE* out);
    ~ProgressLine();

    void Update(std::int64_t sent, std::int64_t total);
    // Removes the line so that what follows starts on a clean line.
    void Clear();

    // "12.5 MiB of 100.0 MiB (12%), 3.2 MiB/s"; pure, for tests.
    static std::string Format(std::int64_t sent, std::int64_t total, double bytesPerSecond);

private:
    std::FILE* out_;
    bool active_;
    bool drawn_ = false;
    std::int64_t lastSent_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
    // From the first report on, which already counts what an earlier run stored.
    TransferRate rate_;
};
