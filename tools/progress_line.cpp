#include "tools/progress_line.h"

namespace {

std::string Mebibytes(std::int64_t bytes) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f MiB", static_cast<double>(bytes) / (1024 * 1024));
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
    int percent = total > 0 ? static_cast<int>(sent * 100 / total) : 100;
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f MiB/s", bytesPerSecond / (1024 * 1024));
    return Mebibytes(sent) + " of " + Mebibytes(total) + " (" + std::to_string(percent) + "%), " +
           rate;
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

void ProgressLine::Update(std::int64_t sent, std::int64_t total) {
    // Until the transfer knows its size there is nothing worth drawing.
    if (!active_ || total <= 0) return;
    auto now = std::chrono::steady_clock::now();
    // A terminal redrawn thousands of times a second slows the upload for nothing; the last
    // update is drawn whenever it comes, once.
    const bool finished = sent >= total && lastSent_ < total;
    if (drawn_ && !finished && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    lastSent_ = sent;
    rate_.Add(std::chrono::duration<double>(now - start_).count(), sent);
    Draw(Format(sent, total, rate_.BytesPerSecond()));
    drawn_ = true;
}

void ProgressLine::Clear() {
    if (!drawn_) return;
    Draw("");
    drawn_ = false;
}
