/*
 * Passes a job's progress between threads and turns the figures into display text. The setters and
 * Read share one mutex, so Read's copy holds sent, total and checking from the same report. The
 * stage is set by a separate call and can therefore appear beside older figures. The formatters
 * use only their arguments, with FormatAmount and FormatSpeed building on FormatBytes.
 */
#include "app/upload_progress.h"

#include <cmath>

UploadControl::UploadControl(const CString& stage) { state_.stage = stage; }

void UploadControl::SetStage(const CString& stage) {
    const std::lock_guard<std::mutex> lock(lock_);
    state_.stage = stage;
}

void UploadControl::Report(std::int64_t sent, std::int64_t total) {
    const std::lock_guard<std::mutex> lock(lock_);
    state_.sent = sent;
    state_.total = total;
    state_.checking = false;
}

void UploadControl::ReportCheck(std::int64_t checked, std::int64_t total) {
    const std::lock_guard<std::mutex> lock(lock_);
    state_.sent = checked;
    state_.total = total;
    state_.checking = true;
}

UploadControl::State UploadControl::Read() const {
    const std::lock_guard<std::mutex> lock(lock_);
    return state_;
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
    // Stops at the last unit, so larger values stay in TB. 1572864 bytes become 1536 KB, then 1.5
    // MB.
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
    // An empty file counts as complete, which also avoids dividing by zero. The division rounds
    // down: 999 of 1000 shows 99%.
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
            // Rounds up so that 0:00 appears only when nothing is left: 10 bytes at 4 bytes a
            // second is 2.5, shown as 0:03.
            left = FormatDuration(static_cast<std::int64_t>(
                std::ceil(static_cast<double>(total - sent) / bytesPerSecond)));
        }
    }
    CString text;
    text.Format(L"速度：%s　剩余时间：%s", static_cast<LPCWSTR>(speed), static_cast<LPCWSTR>(left));
    return text;
}
