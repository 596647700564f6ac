// Many files in one command: the files and folders given are walked, each regular file is stored
// under PREFIX plus its name, several at a time within one budget of connections and rate, with
// one upload token, and files a ledger says were stored before are skipped. Nothing here prints:
// the front-end hears of each file through its observer.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "token/parking_lot.h"
#include "upload/upload_job.h"
#include "upload/upload_path.h"

struct BatchJob {
    // Files and folders, in the ANSI code page as given. A file is stored under prefix plus its
    // base name; a folder's regular files under prefix plus their names below it, '/' between.
    std::vector<std::string> operands;
    std::string prefix;
    int lot = kDefaultParkingLot;
    UploadPath path = UploadPath::kAuto;
    // In place of the settings upload_rate_limit (the whole command together) and upload_jobs.
    std::optional<std::int64_t> rateLimit;
    std::optional<std::int64_t> jobs;
    bool all = false;  // send every file, whatever the ledger says
};

// One file of the command: what is read, where it goes.
struct BatchFile {
    std::string path;  // ANSI code page
    std::string key;   // ANSI code page
    std::int64_t size = 0;
};

// The command so far. Files are counted as the walk finds them, so the totals grow until it ends.
struct BatchTally {
    std::int64_t found = 0;  // regular files (and names that could not be read as such)
    std::int64_t foundBytes = 0;
    std::int64_t stored = 0;
    std::int64_t storedBytes = 0;
    std::int64_t skipped = 0;       // the ledger has them as stored before
    std::int64_t skippedBytes = 0;
    std::int64_t passedOver = 0;    // links, devices, FIFOs, sockets: never opened
    std::int64_t failed = 0;
    std::int64_t failedBytes = 0;
    // Bytes stored of the files sent, those still going included.
    std::int64_t sentBytes = 0;
    bool walked = false;  // every file has been found
};

// Calls come one at a time, from whichever of the command's threads has news.
class BatchObserver {
public:
    virtual ~BatchObserver() = default;
    // A settings file holds the parameter key where others can reach it, or the ledger could
    // not take a stored file's line (it is then sent again by the next run).
    virtual void OnWarning(const std::string& /*warning*/) {}
    // Not a regular file: `what` says what it is (a symbolic link, a FIFO, ...). path in the
    // ANSI code page.
    virtual void OnPassedOver(const std::string& /*path*/, const std::string& /*what*/) {}
    virtual void OnStored(const BatchFile& /*file*/) {}
    // result: code and message as for one upload (UploadResult::Outcome::kUploaded).
    virtual void OnFailed(const BatchFile& /*file*/, const UploadResult& /*result*/) {}
    virtual void OnProgress(const BatchTally& /*tally*/) {}
};

struct BatchResult {
    enum class Outcome {
        kBadSettings,  // a setting is missing or malformed; why says which
        kCannotStart,  // the ledger cannot be used (others can change it, ...), or memory ran
                       // out; why says why
        kNoToken,      // no usable token came; why says why
        kRan,          // the files went (or failed, or were cancelled): the tally says how
    };
    Outcome outcome = Outcome::kRan;
    std::string why;  // never the parameter key or a token
    BatchTally tally;
    bool cancelled = false;  // cancel was set: files not yet stored are left for the next run
};

// Runs the command on the calling thread and its own. observer may be null. cancel, set
// non-zero from any thread or a signal handler, stops it within a second or two: no file starts
// after it, files going stop (a large one keeps its resume record).
BatchResult RunBatch(const BatchJob& job, BatchObserver* observer, const std::atomic<int>* cancel);
