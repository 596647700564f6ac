#include "platform/qiniu/record_store.h"

#include <chrono>
#include <thread>

#include "platform/os/os.h"
#include "platform/qiniu/multipart_request.h"
#include "platform/qiniu/digest.h"

namespace qiniu {

namespace {

std::string Sha256Hex(std::string_view bytes) {
    std::string digest;
    return DigestOf(DigestKind::kSha256, bytes, &digest) ? LowerHex(digest) : std::string();
}

// 10,000 parts take about 2 MB; anything far larger is not a record of ours.
constexpr std::size_t kLargestRecord = 16u << 20;

// Parts stored since the record was last written whole, a line each.
std::string JournalOf(const std::string& path) { return path + ".parts"; }

// There while another call for the same record waits for the lock.
std::string WaitingMarkOf(const std::string& path) { return path + ".waiting"; }

bool Trusted(const std::string& path, std::string* err) {
    return os::KindOf(path, err) == os::PathKind::kMissing || os::OnlyUserCanChange(path, err);
}

}  // namespace

std::string DefaultRecordDir() {
    std::string why;
    const std::string state = os::UserStateDir(&why);
    return state.empty() ? state : os::JoinPath(state, "uploads");
}

std::string RecordFileName(std::string_view host, std::string_view bucket,
                           const std::optional<std::string>& utf8_key,
                           std::string_view absolute_path) {
    // The encoded key is "~" for none and never "~" for a key, so the two cannot meet; NUL cannot
    // occur inside any of the parts, so no two different tuples make the same text.
    // The encoded key lives in a variable of its own: a temporary inside the loop's list would be
    // gone before the loop reads it.
    const std::string encoded_key = EncodedKey(utf8_key);
    std::string text;
    for (std::string_view part : {host, bucket, std::string_view(encoded_key), absolute_path}) {
        text.append(part);
        text.push_back('\0');
    }
    return Sha256Hex(text) + ".json";
}

bool EnsureRecordDir(const std::string& dir, std::string* err) {
    if (dir.empty()) {
        std::string why;
        (void)os::UserStateDir(&why);
        *err = "no folder for resume records: " + why;
        return false;
    }
    std::string why;
    if (!os::MakePrivateDirs(dir, &why)) {
        *err = "no folder for resume records: " + why;
        return false;
    }
    return true;
}

bool TrustedRecordDir(const std::string& dir, std::string* err) {
    std::string why;
    if (os::OnlyUserCanChange(dir, &why)) return true;
    *err = os::NotUsedUntilPrivate("the folder of resume records", dir, why, true);
    return false;
}

bool TrustedRecord(const std::string& path, std::string* err) {
    for (const std::string& file : {path, JournalOf(path)}) {
        std::string why;
        if (!Trusted(file, &why)) {
            *err = "the resume record " + file + " is not used: " + why;
            return false;
        }
    }
    return true;
}

bool SaveRecord(const std::string& path, const ResumeRecord& record, std::string* err) {
    std::string why;
    if (!os::WriteFileAtomically(path, RecordToJson(record), &why)) {
        *err = "cannot write the resume record " + path + ": " + why;
        return false;
    }
    // Its lines are in the record now; one left behind only repeats them.
    (void)os::RemoveFile(JournalOf(path));
    return true;
}

bool AppendPart(const std::string& path, const StoredPart& part, bool fresh_line,
                std::string* err) {
    std::string why;
    if (!os::AppendToFile(JournalOf(path), (fresh_line ? "\n" : "") + PartLine(part), &why)) {
        *err = "cannot add to the resume record " + path + ": " + why;
        return false;
    }
    return true;
}

LoadResult LoadRecord(const std::string& path, ResumeRecord* record, std::string* err) {
    std::string text;
    std::string why;
    switch (os::ReadSmallFile(path, kLargestRecord, &text, &why)) {
        case os::ReadResult::kMissing:
            return LoadResult::kNone;
        case os::ReadResult::kFailed:
            *err = "it cannot be read: " + why;
            return LoadResult::kUnusable;
        case os::ReadResult::kRead:
            break;
    }
    std::string journal;
    if (os::ReadSmallFile(JournalOf(path), kLargestRecord, &journal, &why) ==
        os::ReadResult::kFailed) {
        *err = "the parts appended to it (" + JournalOf(path) + ") cannot be read: " + why;
        return LoadResult::kUnusable;
    }
    if (!text.empty() && text.back() != '\n') text += '\n';
    if (!RecordFromJson(text + journal, record, err)) return LoadResult::kUnusable;
    return LoadResult::kLoaded;
}

bool RemoveRecord(const std::string& path) {
    const bool journal_gone = os::RemoveFile(JournalOf(path));
    return os::RemoveFile(path) && journal_gone;
}

RecordLock::~RecordLock() {
    if (!file_.IsOpen()) return;
    // Removed while still held, so that no one takes a lock on a file about to go.
    (void)os::RemoveFile(path_);
    file_.Close();
}

bool RecordLock::Take(const std::string& record_path, const std::atomic<int>* cancel,
                      void (*on_wait)(const std::string& record_path), std::string* err) {
    path_ = record_path + ".lock";
    const std::string mark = WaitingMarkOf(record_path);
    while (true) {
        std::string why;
        const std::int64_t tried_at = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count();
        switch (os::TryLock(path_, &file_, &why)) {
            case os::LockResult::kLocked:
                // This call waits no more; others still waiting put the mark back on their
                // next look.
                if (waited_since_ns_ != 0) (void)os::RemoveFile(mark);
                return true;
            case os::LockResult::kFailed:
                *err =
                    "cannot lock the resume record " + record_path + " with " + path_ + ": " + why;
                return false;
            case os::LockResult::kBusy:
                break;
        }
        if (cancel != nullptr && cancel->load() != 0) {
            if (waited_since_ns_ != 0) (void)os::RemoveFile(mark);
            err->clear();
            return false;
        }
        if (waited_since_ns_ == 0) {
            waited_since_ns_ = tried_at;
            if (on_wait != nullptr) on_wait(record_path);
        }
        // Put back whenever another waiting call took it away on getting the lock. Without it
        // the upload is only sent again, so a mark that cannot be made is no failure.
        if (os::KindOf(mark, &why) == os::PathKind::kMissing) {
            (void)os::AppendToFile(mark, "", &why);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool OthersWait(const std::string& path) {
    std::string why;
    return os::KindOf(WaitingMarkOf(path), &why) == os::PathKind::kRegular;
}

void ForgetWaiters(const std::string& path) { (void)os::RemoveFile(WaitingMarkOf(path)); }

}  // namespace qiniu
