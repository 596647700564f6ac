// Where resume records live and how they are written: one file per upload, named by a digest so
// that neither the key nor the path shows in the name, replaced atomically after every part.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/os.h"
#include "platform/qiniu/resume_record.h"

namespace qiniu {

// $XDG_STATE_HOME/zolvane/uploads, else $HOME/.local/state/zolvane/uploads; empty when neither
// variable is set.
std::string DefaultRecordDir();

// <SHA-256 hex of host, bucket, key and the file's absolute path>.json: the same upload of the
// same file finds its record again, any other does not. A null key and "" differ.
std::string RecordFileName(std::string_view host, std::string_view bucket,
                           const std::optional<std::string>& utf8_key,
                           std::string_view absolute_path);

// Creates dir (and its missing parents) with mode 0700. False with a message naming it.
bool EnsureRecordDir(const std::string& dir, std::string* err);

// Writes the record aside, flushes it to disk and renames it over path (mode 0600), so that a
// crash leaves either the old record or the new one, whole. False with a message.
bool SaveRecord(const std::string& path, const ResumeRecord& record, std::string* err);

// Whether records in dir, or the record at path, can be trusted: another local user who can write
// them could plant a record that makes the next call complete their upload instead of ours (as
// ssh, only what belongs to the user and no one else can change). False with a message naming
// the folder or record, why, and the fix.
bool TrustedRecordDir(const std::string& dir, std::string* err);
bool TrustedRecord(const std::string& path, std::string* err);

enum class LoadResult { kNone, kLoaded, kUnusable };
// kNone when there is no record; kUnusable when it cannot be read or is malformed, with *err
// worded to follow "the resume record ... is not used: ".
LoadResult LoadRecord(const std::string& path, ResumeRecord* record, std::string* err);

// Appends one stored part to the record at path, a line in <path>.parts (flushed to disk) that
// loading adds to the record, so that saving progress costs the progress. With fresh_line the
// part goes on a line of its own even when the lines end in part of one (a crash, or an append
// that a full disk cut short): joined to it, the part would make one line that loading cannot
// read. A fresh line where none was needed is a blank line, which loading passes over. False with
// a message; the lines may then end in part of one, and the caller writes the record whole
// instead (which clears the lines).
bool AppendPart(const std::string& path, const StoredPart& part, bool fresh_line,
                std::string* err);

// The lock of one record (<path>.lock) for the length of a call: a second call for the same file,
// key and host (another process, or another thread) waits for the first to end instead of
// writing the same record beside it; it then finds the upload done, or resumes it. While it
// waits, a mark beside the record (<path>.waiting) tells the call it waits for to leave word of
// a completed upload (ResumeRecord::done_hash) instead of removing the record.
class RecordLock {
public:
    RecordLock() = default;
    ~RecordLock();
    RecordLock(const RecordLock&) = delete;
    RecordLock& operator=(const RecordLock&) = delete;

    // Waits until the lock is free, then takes it; *on_wait is called once if it has to wait.
    // False with *err when it cannot be taken, or with an empty *err when *cancel was set.
    bool Take(const std::string& record_path, const std::atomic<int>* cancel,
              void (*on_wait)(const std::string& record_path), std::string* err);

    // When this call began to wait for another (Unix nanoseconds); 0 when it did not wait.
    std::int64_t waited_since_ns() const { return waited_since_ns_; }

private:
    std::string path_;
    os::File file_;
    std::int64_t waited_since_ns_ = 0;
};

// Whether a call for the record at path waits for the one holding its lock now.
bool OthersWait(const std::string& path);
// Takes the mark of waiting calls away, once word for them is left.
void ForgetWaiters(const std::string& path);

// Removes the record; a record already gone is no failure.
bool RemoveRecord(const std::string& path);

}  // namespace qiniu
