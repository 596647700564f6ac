#include "app/upload_progress.h"

#include <cmath>

namespace {

// The window the speed is measured over: long enough to smooth a bursty transfer, short enough
// to follow a change of the network.
constexpr double kRateWindowSeconds = 3.0;

}  // namespace

UploadControl::UploadControl(const CString& stage) { state_.stage = stage; }

void UploadControl::SetStage(const CString& stage) {
    const std::lock_guard<std::mutex> lock(lock_);
    state_.stage = stage;
}

void UploadControl::Report(std::int64_t sent, std::int64_t total) {
    const std::lock_guard<std::mutex> lock(lock_);
    state_.sent = sent;
    state_.total = total;
}

UploadControl::State UploadControl::Read() const {
    const std::lock_guard<std::mutex> lock(lock_);
    return state_;
}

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

CString FormatBytes(std::int64_t bytes) {
    CString text;
    if (bytes < 1024) {
        text.Format(L"%I64d B", static_cast<long long>(bytes));
        return text;
    }
    const wchar_t* const units[] = {L"KB", L"MB", L"GB", L"TB"};
    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    text.Format(L"%.1f %s", value, units[unit]);
    return text;
}

CString FormatAmount(std::int64_t sent, std::int64_t total) {
    if (total < 0) {
        return CString();
    }
    const int percent = total > 0 ? static_cast<int>(sent * 100 / total) : 100;
    CString text;
    text.Format(L"%s / %s（%d%%）", static_cast<LPCWSTR>(FormatBytes(sent)),
                static_cast<LPCWSTR>(FormatBytes(total)), percent);
    return text;
}

CString FormatDuration(std::int64_t seconds) {
    CString text;
    if (seconds >= 3600) {
        text.Format(L"%I64d:%02d:%02d", static_cast<long long>(seconds / 3600),
                    static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    } else {
        text.Format(L"%d:%02d", static_cast<int>(seconds / 60), static_cast<int>(seconds % 60));
    }
    return text;
}

CString FormatSpeed(double bytesPerSecond, std::int64_t sent, std::int64_t total) {
    CString speed = L"--";
    CString left = L"--";
    if (bytesPerSecond > 0) {
        speed.Format(L"%s/s",
                     static_cast<LPCWSTR>(FormatBytes(static_cast<std::int64_t>(bytesPerSecond))));
        if (total >= sent) {
            left = FormatDuration(static_cast<std::int64_t>(
                std::ceil(static_cast<double>(total - sent) / bytesPerSecond)));
        }
    }
    CString text;
    text.Format(L"速度：%s　剩余时间：%s", static_cast<LPCWSTR>(speed), static_cast<LPCWSTR>(left));
    return text;
}
