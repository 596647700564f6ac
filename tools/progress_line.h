// The progress line zolvane-cli draws on a terminal while a file goes out.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/os.h"
#include "upload/batch_job.h"
#include "upload/transfer_rate.h"

// "12.5 MiB": an amount as the progress line and the many-files summary write it.
std::string Mebibytes(std::int64_t bytes);

class ProgressLine {
public:
    // Draws nothing unless out is a terminal.
    explicit ProgressLine(std::FILE* out);
    ~ProgressLine();

    void Update(std::int64_t sent, std::int64_t total);
    // The parts an earlier run stored, read again before the upload goes on: bytes checked of
    // theirs. Counts nothing towards the speed.
    void UpdateCheck(std::int64_t checked, std::int64_t total);
    // Many files in one command: files done of those found so far, bytes, speed and time left.
    void UpdateFiles(const BatchTally& tally);
    // Removes the line so that what follows starts on a clean line.
    void Clear();

    // "12.5 MiB of 100.0 MiB (12%), 3.2 MiB/s"; pure, for tests.
    static std::string Format(std::int64_t sent, std::int64_t total, double bytesPerSecond);
    // "checking stored parts: 12.5 MiB of 100.0 MiB (12%)"; pure, for tests.
    static std::string FormatCheck(std::int64_t checked, std::int64_t total);

    // "files 12 of 40 found (3 skipped, 1 failed), 12.5 MiB of 40.0 MiB, 3.2 MiB/s, 9 s left";
    // pure, for tests. The bytes are those of the files to send: found, less skipped and failed.
    static std::string FormatFiles(const BatchTally& tally, double bytesPerSecond);

    // What draws `line` over the one drawn before it, `drawnWidth` characters wide (an empty
    // line removes it). A terminal that obeys escapes erases to the end of the line; any other
    // is drawn over with spaces, as a console without its escape-code mode prints ESC [ K as
    // characters. Pure, for tests.
    static std::string Redraw(std::string_view line, std::size_t drawnWidth, bool escapes);

private:
    // Whether a report is worth drawing now; the last of a phase always is.
    bool Due(std::int64_t done, std::int64_t total);
    void Draw(std::string_view line);

    std::FILE* out_;
    bool active_;
    std::optional<os::TerminalEscapes> escapes_;
    bool drawn_ = false;
    bool checking_ = false;  // the last line drawn was the check's
    std::size_t drawnWidth_ = 0;
    std::int64_t lastSent_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
    // From the first report on, which already counts what an earlier run stored.
    TransferRate rate_;
};
