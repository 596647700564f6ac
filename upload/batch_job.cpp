#include "upload/batch_job.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/os/os.h"
#include "platform/os/walk.h"
#include "platform/qiniu/qiniu.h"
#include "platform/qiniu/zone.h"
#include "upload/batch_keys.h"
#include "upload/file_queue.h"
#include "upload/ledger.h"
#include "upload/token_keeper.h"
#include "upload/upload_file.h"
#include "upload/upload_settings.h"

namespace {

// Files the walk may be ahead of the uploads: enough that no upload thread waits for the walk.
constexpr std::size_t kQueued = 64;

constexpr int kTokenRefused = 401;
constexpr int kOtherContentUnderKey = 614;

struct Task {
    BatchFile file;
    std::int64_t mtime_ns = 0;  // as the walk found it, for the ledger's line
    // The length of the walked folder's name at the start of the path; 0 for a file operand.
    std::size_t walkedRoot = 0;
};

const char* WhatItIs(os::WalkKind kind) {
    switch (kind) {
        case os::WalkKind::kLink: return "a symbolic link, not followed";
        case os::WalkKind::kDevice: return "a device";
        case os::WalkKind::kFifo: return "a FIFO";
        case os::WalkKind::kSocket: return "a socket";
        default: return "not a regular file";
    }
}

// What every thread of one command shares.
class Batch {
public:
    Batch(const BatchJob& job, const Settings& settings, BatchObserver* observer,
          const std::atomic<int>* cancel, Ledger* ledger, TokenKeeper* keeper,
          Qiniu_Budget* budget)
        : job_(job),
          settings_(settings),
          observer_(*observer),
          cancel_(cancel),
          ledger_(*ledger),
          keeper_(*keeper),
          budget_(budget),
          host_(settings.upload_url.empty() ? qiniu::ZoneUploadUrl() : settings.upload_url),
          queue_(kQueued) {}

    BatchTally Run() {
        const int threads = static_cast<int>(std::max<std::int64_t>(1, settings_.upload_jobs));
        std::vector<std::thread> workers;
        workers.reserve(static_cast<std::size_t>(threads));
        for (int i = 0; i < threads; ++i) workers.emplace_back([this] { Work(); });
        for (const std::string& operand : job_.operands) {
            if (Cancelled()) break;
            Operand(operand);
        }
        queue_.Close();
        for (std::thread& worker : workers) worker.join();
        std::lock_guard<std::mutex> lock(events_);
        tally_.walked = true;
        observer_.OnProgress(tally_);
        return tally_;
    }

    bool Cancelled() const { return cancel_ != nullptr && cancel_->load() != 0; }

private:
    // A file named by the user is taken as named, a link at it followed as for one upload; what
    // a folder holds is taken only as it is, never through a link.
    void Operand(const std::string& operand) {
        std::string err;
        std::string key = BatchKey(job_.prefix, os::BaseName(operand.c_str()));
        switch (os::KindOf(operand, &err)) {
            case os::PathKind::kDirectory: return Folder(operand);
            case os::PathKind::kRegular: {
                os::File file;
                os::FileStamp stamp;
                if (!os::OpenRegularFile(operand.c_str(), &file, &stamp, &err)) break;
                return Found(operand, std::move(key), stamp, 0);
            }
            case os::PathKind::kOther: return PassOver(operand, "not a regular file or folder");
            case os::PathKind::kMissing: err = "no such file or folder"; break;
            case os::PathKind::kUnknown: break;
        }
        FailUnread(operand, std::move(key), err);
    }

    void Folder(const std::string& root) {
        os::FileWalk walk(root);
        os::WalkEntry entry;
        while (!Cancelled() && walk.Next(&entry)) {
            switch (entry.kind) {
                case os::WalkKind::kFile:
                    Found(entry.path, BatchKey(job_.prefix, entry.relative), entry.stamp,
                          root.size());
                    break;
                case os::WalkKind::kUnnamable:
                case os::WalkKind::kError:
                    FailUnread(entry.path, BatchKey(job_.prefix, entry.relative), entry.err);
                    break;
                default:
                    PassOver(entry.path, WhatItIs(entry.kind));
                    break;
            }
        }
    }

    // walkedRoot: see Task.
    void Found(const std::string& path, std::string key, const os::FileStamp& stamp,
               std::size_t walkedRoot) {
        Task task{BatchFile{path, std::move(key), stamp.size}, stamp.mtime_ns, walkedRoot};
        {
            std::lock_guard<std::mutex> lock(events_);
            ++tally_.found;
            tally_.foundBytes += stamp.size;
        }
        // Every file takes its key, a skipped one too: a later file under that key would
        // overwrite what the ledger says is stored.
        if (!keys_.Take(task.file.key)) {
            return Fail(task.file, RefusedUpload(Qiniu_Err_InvalidKey,
                                                 "an earlier file of this command goes to this key"));
        }
        if (!job_.all && ledger_.Has(host_, task.file.key, stamp.size, stamp.mtime_ns)) {
            std::lock_guard<std::mutex> lock(events_);
            ++tally_.skipped;
            tally_.skippedBytes += stamp.size;
            observer_.OnProgress(tally_);
            return;
        }
        queue_.Push(std::move(task));
    }

    void PassOver(const std::string& path, const std::string& what) {
        std::lock_guard<std::mutex> lock(events_);
        ++tally_.passedOver;
        observer_.OnPassedOver(path, what);
    }

    void FailUnread(const std::string& path, std::string key, const std::string& why) {
        {
            std::lock_guard<std::mutex> lock(events_);
            ++tally_.found;
        }
        Fail(BatchFile{path, std::move(key), 0}, RefusedUpload(Qiniu_Err_LocalFile, why));
    }

    void Fail(const BatchFile& file, const UploadResult& result) {
        std::lock_guard<std::mutex> lock(events_);
        ++tally_.failed;
        tally_.failedBytes += file.size;
        observer_.OnFailed(file, result);
        observer_.OnProgress(tally_);
    }

    // One uploading thread: a storage client of its own, files from the queue until none is left.
    void Work() {
        Qiniu_Client client;
        Qiniu_Client_InitNoAuth(&client, 1024);
        while (std::optional<Task> task = queue_.Pop()) {
            if (Cancelled()) break;
            Send(&client, *task);
            // A cancelled upload returns within a second; what is queued is not started.
            if (Cancelled()) queue_.Drop();
        }
        queue_.Drop();
        Qiniu_Client_Cleanup(&client);
    }

    struct Moved {
        Batch* batch;
        std::int64_t size;
        std::int64_t counted = 0;  // of this file's bytes, in the tally's sentBytes
    };

    static void Notify(void* recvr, std::int64_t sent, std::int64_t /*total*/) {
        Moved& moved = *static_cast<Moved*>(recvr);
        // A form upload's count includes the form's other fields.
        moved.batch->Count(&moved, std::min(sent, moved.size));
    }

    void Count(Moved* moved, std::int64_t now) {
        std::lock_guard<std::mutex> lock(events_);
        tally_.sentBytes += now - moved->counted;
        moved->counted = now;
        observer_.OnProgress(tally_);
    }

    void Send(Qiniu_Client* client, const Task& task) {
        int generation = 0;
        std::string token = keeper_.Current(&generation);
        Moved moved{this, task.file.size};
        UploadOptions options;
        options.path = job_.path;
        options.notify = Notify;
        options.notifyRecvr = &moved;
        options.cancel = cancel_;
        options.budget = budget_;
        options.size = task.file.size;
        // What the walk found is opened as it found it: a link put in its place since is refused.
        options.walkedRoot = task.walkedRoot;
        Qiniu_Io_PutRet ret{};
        Qiniu_Error error = UploadLocalFile(client, &ret, settings_, token.c_str(),
                                            task.file.key.c_str(), task.file.path.c_str(), &options);
        if (error.code == kTokenRefused && !Cancelled()) {
            // Expired or invalid: one new token for the whole command, and this file once more.
            std::string why;
            if (!keeper_.Renew(generation, &token, &why)) {
                Count(&moved, 0);
                const std::string refused = error.message != nullptr ? error.message : "";
                return Fail(task.file, RefusedUpload(error.code, refused +
                                                                     "; no new upload token came: " +
                                                                     why));
            }
            error = UploadLocalFile(client, &ret, settings_, token.c_str(), task.file.key.c_str(),
                                    task.file.path.c_str(), &options);
        }
        if (error.code == 200) return Stored(task, ret.hash != nullptr ? ret.hash : "", &moved);
        Count(&moved, 0);
        if (error.code == Qiniu_Err_Cancelled) return;
        UploadResult result = StorageResult(error, client);
        if (error.code == kOtherContentUnderKey) {
            result.message = "storage already holds other content under this key";
        }
        Fail(task.file, result);
    }

    void Stored(const Task& task, const std::string& etag, Moved* moved) {
        std::string err;
        const bool noted = ledger_.Append(
            LedgerEntry{host_, task.file.key, task.file.size, task.mtime_ns, etag}, &err);
        Count(moved, task.file.size);
        std::lock_guard<std::mutex> lock(events_);
        if (!noted) observer_.OnWarning("the ledger did not take the line of a stored file, which the "
                                        "next run sends again: " + err);
        ++tally_.stored;
        tally_.storedBytes += task.file.size;
        observer_.OnStored(task.file);
        observer_.OnProgress(tally_);
    }

    const BatchJob& job_;
    const Settings& settings_;
    BatchObserver& observer_;
    const std::atomic<int>* cancel_;
    Ledger& ledger_;
    TokenKeeper& keeper_;
    Qiniu_Budget* budget_;
    const std::string host_;
    FileQueue<Task> queue_;
    KeysTaken keys_;  // the walk's thread alone
    std::mutex events_;
    BatchTally tally_;
};

struct BudgetFree {
    void operator()(Qiniu_Budget* budget) const { Qiniu_Budget_Free(budget); }
};

}  // namespace

BatchResult RunBatch(const BatchJob& job, BatchObserver* observer, const std::atomic<int>* cancel) {
    BatchObserver quiet;
    BatchObserver& o = observer != nullptr ? *observer : quiet;
    BatchResult result;

    Settings settings;
    SettingsError settingsError;
    if (!ReadUploadSettings({job.rateLimit, job.jobs}, &settings, &settingsError,
                            [&](const std::string& warning) { o.OnWarning(warning); })) {
        result.outcome = BatchResult::Outcome::kBadSettings;
        result.why = std::move(settingsError.detail);
        return result;
    }

    // Before the token: a ledger others can change would decide what is sent.
    Ledger ledger;
    std::string dir = Ledger::DefaultDir(&result.why);
    if (dir.empty() || !ledger.Open(dir, &result.why)) {
        result.outcome = BatchResult::Outcome::kCannotStart;
        return result;
    }
    TokenKeeper keeper(settings, job.lot);
    if (!keeper.Fetch(&result.why)) {
        result.outcome = BatchResult::Outcome::kNoToken;
        return result;
    }
    if (cancel != nullptr && cancel->load() != 0) {
        result.cancelled = true;
        return result;
    }
    const std::unique_ptr<Qiniu_Budget, BudgetFree> budget(
        Qiniu_Budget_New(static_cast<int>(settings.upload_threads), settings.upload_rate_limit));
    if (!budget) {
        result.outcome = BatchResult::Outcome::kCannotStart;
        result.why = "out of memory";
        return result;
    }
    Qiniu_Use_Zone_Huanan(0);
    Batch batch(job, settings, &o, cancel, &ledger, &keeper, budget.get());
    result.tally = batch.Run();
    result.cancelled = batch.Cancelled();
    return result;
}
