#include "tools/progress_line.h"

#include <algorithm>

std::string Mebibytes(std::int64_t bytes) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f MiB", static_cast<double>(bytes) / (1024 * 1024));
    return buffer;
}

namespace {

std::string Amount(std::int64_t done, std::int64_t total) {
    int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
    return Mebibytes(done) + " of " + Mebibytes(total) + " (" + std::to_string(percent) + "%)";
}

// Whole seconds up to a minute, then minutes and seconds, then hours and minutes.
std::string Duration(double seconds) {
    const auto whole = static_cast<long long>(seconds + 0.5);
    char buffer[48];
    if (whole < 60) {
        std::snprintf(buffer, sizeof buffer, "%lld s", whole);
    } else if (whole < 3600) {
        std::snprintf(buffer, sizeof buffer, "%lld min %02lld s", whole / 60, whole % 60);
    } else {
        std::snprintf(buffer, sizeof buffer, "%lld h %02lld min", whole / 3600, whole / 60 % 60);
    }
    return buffer;
}

}  // namespace

ProgressLine::ProgressLine(std::FILE* out)
    : out_(out),
      active_(os::IsTerminal(out)),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {
    if (active_) escapes_.emplace(out);
}

ProgressLine::~ProgressLine() { Clear(); }

std::string ProgressLine::Format(std::int64_t sent, std::int64_t total, double bytesPerSecond) {
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f MiB/s", bytesPerSecond / (1024 * 1024));
    return Amount(sent, total) + ", " + rate;
}

std::string ProgressLine::FormatCheck(std::int64_t checked, std::int64_t total) {
    return "checking stored parts: " + Amount(checked, total);
}

std::string ProgressLine::Redraw(std::string_view line, std::size_t drawnWidth, bool escapes) {
    std::string out = "\r";
    if (escapes) {
        out += "\033[K";
        out += line;
        return out;
    }
    out += line;
    if (drawnWidth > line.size()) {
        out.append(drawnWidth - line.size(), ' ');
        // Back to where the line ends, for what comes after a removed line.
        if (line.empty()) out += '\r';
    }
    return out;
}

void ProgressLine::Draw(std::string_view line) {
    os::WriteText(out_, Redraw(line, drawnWidth_, escapes_ && escapes_->Obeyed()));
    drawnWidth_ = line.size();
}

bool ProgressLine::Due(std::int64_t done, std::int64_t total) {
    // Until the transfer knows its size there is nothing worth drawing.
    if (!active_ || total <= 0) return false;
    auto now = std::chrono::steady_clock::now();
    // A terminal redrawn thousands of times a second slows the upload for nothing; the last
    // update is drawn whenever it comes, once.
    const bool finished = done >= total && lastSent_ < total;
    if (drawn_ && !finished && now - last_ < std::chrono::milliseconds(200)) return false;
    last_ = now;
    lastSent_ = done;
    drawn_ = true;
    return true;
}

void ProgressLine::Update(std::int64_t sent, std::int64_t total) {
    // The upload's first report follows the check's last at once: it is drawn all the same.
    if (checking_) {
        checking_ = false;
        lastSent_ = 0;
        drawn_ = false;
    }
    if (!Due(sent, total)) return;
    rate_.Add(std::chrono::duration<double>(last_ - start_).count(), sent);
    Draw(Format(sent, total, rate_.BytesPerSecond()));
}

void ProgressLine::UpdateCheck(std::int64_t checked, std::int64_t total) {
    if (!checking_) {
        checking_ = true;
        lastSent_ = 0;
    }
    if (Due(checked, total)) Draw(FormatCheck(checked, total));
}

std::string ProgressLine::FormatFiles(const BatchTally& tally, double bytesPerSecond) {
    const std::int64_t done = tally.stored + tally.skipped + tally.failed;
    const std::int64_t toSend =
        std::max<std::int64_t>(0, tally.foundBytes - tally.skippedBytes - tally.failedBytes);
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f MiB/s", bytesPerSecond / (1024 * 1024));
    std::string line = "files " + std::to_string(done) + " of " + std::to_string(tally.found) +
                       (tally.walked ? "" : " found so far") + " (" +
                       std::to_string(tally.skipped) + " skipped, " +
                       std::to_string(tally.failed) + " failed), " + Mebibytes(tally.sentBytes) +
                       " of " + Mebibytes(toSend) + ", " + rate;
    // Bytes still to go over the recent speed; files the walk has not found yet are not known.
    if (bytesPerSecond > 0 && toSend > tally.sentBytes) {
        line += ", " + Duration(static_cast<double>(toSend - tally.sentBytes) / bytesPerSecond) +
                " left";
    }
    return line;
}

void ProgressLine::UpdateFiles(const BatchTally& tally) {
    if (!active_) return;
    const auto now = std::chrono::steady_clock::now();
    // The command's last count is drawn whenever it comes.
    if (drawn_ && !tally.walked && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    drawn_ = true;
    rate_.Add(std::chrono::duration<double>(now - start_).count(), tally.sentBytes);
    Draw(FormatFiles(tally, rate_.BytesPerSecond()));
}

void ProgressLine::Clear() {
    if (drawnWidth_ == 0) return;
    Draw("");
    drawn_ = false;
}
