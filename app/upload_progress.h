// What an upload job on a worker thread and the progress window on the UI thread share, and the
// texts the window shows for it. The texts are pure functions, so that tests need no window.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/mfc/cstring.h"
#include "upload/transfer_rate.h"

// The job reports through it and asks it whether to stop; the window reads it and cancels
// through it. Every member may be called from any thread.
class UploadControl {
public:
    struct State {
        CString stage;
        std::int64_t sent = 0;    // bytes of the file stored so far, earlier runs included
        std::int64_t total = -1;  // -1 until the first report
        // sent and total count the parts an earlier run stored, read again before the upload
        // goes on (ReportCheck), not the upload itself.
        bool checking = false;
    };

    explicit UploadControl(const CString& stage);

    // The line above the bar: what the job is doing ("正在上传").
    void SetStage(const CString& stage);
    // Bytes of the file stored, whether sent now or already stored by an earlier run, of the
    // file's size.
    void Report(std::int64_t sent, std::int64_t total);
    // Bytes of the parts an earlier run stored that were read again to see that the file still
    // holds them, of all of theirs; until the next Report.
    void ReportCheck(std::int64_t checked, std::int64_t total);
    // Set once the user asked to stop; the job stops as soon as it can and returns.
    bool Cancelled() const { return cancelled_.load() != 0; }
    void Cancel() { cancelled_.store(1); }
    // The flag itself, for a storage client that watches it while it transfers.
    const std::atomic<int>* CancelFlag() const { return &cancelled_; }

    State Read() const;

private:
    mutable std::mutex lock_;
    State state_;
    std::atomic<int> cancelled_{0};
};

// "512 B", "1.5 KB", "12.3 MB", "1.0 GB".
CString FormatBytes(std::int64_t bytes);
// "12.3 MB / 100.0 MB（12%）"; empty before the first report.
CString FormatAmount(std::int64_t sent, std::int64_t total);
// "速度：1.2 MB/s　剩余时间：0:09"; "--" for what is not known yet.
CString FormatSpeed(double bytesPerSecond, std::int64_t sent, std::int64_t total);
// "0:09", "12:05", "1:02:03".
CString FormatDuration(std::int64_t seconds);
