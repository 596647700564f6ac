// The progress line zolvane-cli draws on a terminal while a file goes out.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/os.h"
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

    // What draws `line` over the one drawn before it, `drawnWidth` characters wide (an empty
    // line removes it). A terminal that obeys escapes erases to the end of the line; any other
    // is drawn over with spaces, as a console without its escape-code mode prints ESC [ K as
    // characters. Pure, for tests.
    static std::string Redraw(std::string_view line, std::size_t drawnWidth, bool escapes);

private:
    void Draw(std::string_view line);

    std::FILE* out_;
    bool active_;
    std::optional<os::TerminalEscapes> escapes_;
    bool drawn_ = false;
    std::size_t drawnWidth_ = 0;
    std::int64_t lastSent_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
    // From the first report on, which already counts what an earlier run stored.
    TransferRate rate_;
};
