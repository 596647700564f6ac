#include "tools/progress_line.h"

#include "platform/os/os.h"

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
      last_(start_) {}

ProgressLine::~ProgressLine() { Clear(); }

std::string ProgressLine::Format(std::int64_t sent, std::int64_t total, double bytesPerSecond) {
    int percent = total > 0 ? static_cast<int>(sent * 100 / total) : 100;
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f MiB/s", bytesPerSecond / (1024 * 1024));
    return Mebibytes(sent) + " of " + Mebibytes(total) + " (" + std::to_string(percent) + "%), " +
           rate;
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
    std::fprintf(out_, "\r\033[K%s", Format(sent, total, rate_.BytesPerSecond()).c_str());
    std::fflush(out_);
    drawn_ = true;
}

void ProgressLine::Clear() {
    if (!drawn_) return;
    std::fprintf(out_, "\r\033[K");
    std::fflush(out_);
    drawn_ = false;
}
