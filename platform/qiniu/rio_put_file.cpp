// Qiniu_Rio_PutFile: the storage service's multipart upload (v2) as one state machine over its
// phases (start an upload, store the missing parts, complete it), resumable through a record
// saved after every stored part. The requests themselves run in parallel in rio_transfers.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/os.h"
#include "platform/qiniu/budget.h"
#include "platform/qiniu/call_result.h"
#include "platform/qiniu/exchange.h"
#include "platform/qiniu/local_file.h"
#include "platform/qiniu/multipart_reply.h"
#include "platform/qiniu/multipart_request.h"
#include "platform/qiniu/part_digest.h"
#include "platform/qiniu/put_policy.h"
#include "platform/qiniu/qiniu.h"
#include "platform/qiniu/rate_limit.h"
#include "platform/qiniu/record_store.h"
#include "platform/qiniu/resume_record.h"
#include "platform/qiniu/rio_plan.h"
#include "platform/qiniu/rio_transfers.h"
#include "platform/win32/convert.h"

namespace {

using qiniu::FailureAction;
using qiniu::Result;
using qiniu::RioClock;
using qiniu::RioKind;
using qiniu::RioTask;

// Tries of one request before its failure stands, and the pause before each further try.
constexpr int kTries = 3;
constexpr std::chrono::milliseconds kBackOff[kTries] = {
    std::chrono::milliseconds(0), std::chrono::milliseconds(500), std::chrono::milliseconds(1500)};

enum class Phase { kStart, kParts, kComplete };

// What happened to the upload, for the resume record to follow.
enum class RecordEvent {
    kStarted,
    kPartStored,
    kPartsDropped,
    kForgotten,
    kFailed,
    kCompleted,
    kFoundDone,  // a call this one waited for completed the upload
};

class MultipartUpload final : public qiniu::RioListener {
public:
    // An empty record_path keeps no record: the upload can then not be resumed.
    MultipartUpload(const qiniu::RioTarget* target, std::string record_path)
        : target_(target), transfers_(target), record_path_(std::move(record_path)) {}

    // The sent key (UTF-8), the token's policy and the file's name: what the completion carries
    // and its answer is checked against.
    std::optional<std::string> sent_key;
    qiniu::PolicyFacts policy;
    std::string fname;
    os::FileStamp opened;  // the file's size and time when it was opened
    Qiniu_Rio_PutExtra extra{};

    Result Init() { return transfers_.Init(); }
    // Takes the record on disk when it belongs to this very file and upload, and checks its parts
    // against the file. Code 0 when the parts are to go (Run); else the call's result: the
    // upload was completed by a call this one waited for (waited_since_ns, from RecordLock), or
    // the check was cancelled or could not read the file.
    Result Resume(std::int64_t now_s, std::int64_t waited_since_ns);
    // Runs the phases to the end; the result, and the answer that decided it.
    Result Run();
    const std::string& header() const { return header_; }
    const std::string& body() const { return body_; }

    qiniu::RioNext Ended(const qiniu::RioEnded& ended) override;
    void Moved(std::int64_t in_flight) override;

private:
    Result CheckStoredParts();
    void NotifyCheck(std::int64_t checked, std::int64_t total);
    void Drop(const std::string& why);
    // The key a completed upload was stored under, as the service answers it.
    std::string StoredKey(const std::string& hash) const;
    Result RunPhase(Phase phase);
    // The result of one request that ended; *action says what a failure calls for.
    Result Judge(const qiniu::RioEnded& ended, FailureAction* action);
    Result KeepRecord(RecordEvent event, const Result* failure = nullptr);
    std::optional<std::string> ExpectedEtag() const;
    std::string CompleteBody() const;

    const qiniu::RioTarget* target_;
    qiniu::RioTransfers transfers_;
    std::string record_path_;
    qiniu::ResumeRecord record_;
    std::vector<bool> stored_;  // by part number - 1
    std::int64_t stored_bytes_ = 0;
    std::int64_t reported_ = -1;  // what notify was last given
    // Parts in the record as last written whole, and parts appended to it since.
    std::size_t written_whole_ = 0;
    std::size_t appended_ = 0;
    // The lines appended beside the record end in a whole line. Not known at first: an earlier
    // call may have crashed, or met a full disk, half-way through one.
    bool lines_end_whole_ = false;
    Phase phase_ = Phase::kStart;
    Result completed_;                  // the completion's verdict
    bool completion_answered_ = false;  // the service answered the completion with 200
    std::string header_;
    std::string body_;
};

// ---- The phases ----

// The service forgot the upload (expired, completed elsewhere, or never known): its answer's
// status says so.
bool Forgotten(const Result& failure) {
    return failure.code > 0 && qiniu::ActionForStatus(failure.code) == FailureAction::kStartOver;
}

Result MultipartUpload::Run() {
    Phase phase = record_.upload_id.empty() ? Phase::kStart : Phase::kParts;
    bool started_over = false;
    while (true) {
        phase_ = phase;
        if (const Result stop = RunPhase(phase); stop.failed()) {
            // Once, a new upload with every part; a second time the answer stands.
            if (Forgotten(stop) && !started_over) {
                started_over = true;
                (void)KeepRecord(RecordEvent::kForgotten);
                phase = Phase::kStart;
                continue;
            }
            (void)KeepRecord(RecordEvent::kFailed, &stop);
            return stop;
        }
        switch (phase) {
            case Phase::kStart:
                if (Result kept = KeepRecord(RecordEvent::kStarted); kept.failed()) return kept;
                phase = Phase::kParts;
                break;
            case Phase::kParts: {
                // Every part came from the file's stated length; a file that reads on past it
                // (it grew, or it is one under /proc), or that was rewritten while its parts
                // went, is not what was sent, and must not be completed as if it were. Its
                // record stays; the next call finds the file changed and checks the parts.
                std::string changed;
                if (!qiniu::ExpectEndOfFile(*target_->file, target_->path, opened, &changed)) {
                    return qiniu::Failure(Qiniu_Err_LocalFile, changed);
                }
                phase = Phase::kComplete;
                break;
            }
            case Phase::kComplete:
                (void)KeepRecord(RecordEvent::kCompleted);
                return completed_;
        }
    }
}

Result MultipartUpload::RunPhase(Phase phase) {
    std::deque<RioTask> tasks;
    switch (phase) {
        case Phase::kStart:
            tasks.push_back(RioTask{RioKind::kInitiate});
            break;
        case Phase::kParts:
            for (int n = 1; n <= target_->plan.count; ++n) {
                if (!stored_[n - 1]) tasks.push_back(RioTask{RioKind::kPart, n});
            }
            Moved(0);
            break;
        case Phase::kComplete:
            tasks.push_back(RioTask{RioKind::kComplete});
            break;
    }
    const std::string body = phase == Phase::kComplete ? CompleteBody() : std::string();
    return transfers_.Run(std::move(tasks), record_.upload_id, body, this);
}

// The one place that decides whether a request is sent again: a passing failure, tried fewer
// than kTries times, while something still moved within the no-progress bound.
qiniu::RioNext MultipartUpload::Ended(const qiniu::RioEnded& ended) {
    FailureAction action = FailureAction::kGiveUp;
    Result outcome = Judge(ended, &action);
    // The answer that decides the outcome is the one the caller finds in the buffers.
    header_ = ended.exchange.header;
    body_ = ended.exchange.body;
    qiniu::RioNext next;
    if (outcome.code == 200) {
        if (ended.task.kind == RioKind::kPart) {
            stored_[ended.task.part - 1] = true;
            stored_bytes_ += ended.range.length;
            (void)KeepRecord(RecordEvent::kPartStored);
        }
        return next;
    }
    const bool stalled =
        RioClock::now() - ended.last_activity >= std::chrono::seconds(target_->stall_s);
    if (action == FailureAction::kRetry && ended.task.tries + 1 < kTries && !stalled) {
        RioTask again = ended.task;
        ++again.tries;
        again.not_before = RioClock::now() + kBackOff[again.tries];
        next.again = again;
        return next;
    }
    next.stop = std::move(outcome);
    return next;
}

Result MultipartUpload::Judge(const qiniu::RioEnded& ended, FailureAction* action) {
    const Result failed = qiniu::EndExchange(ended.easy, ended.rc, &ended.exchange);
    // A 200 whose answer never ended (dropped, or past its deadline) did not say what was done.
    if (ended.task.kind == RioKind::kComplete) {
        completion_answered_ = ended.exchange.status == 200 && failed.code != Qiniu_Err_NoResponse;
    }
    if (failed.failed()) {
        if (failed.code == Qiniu_Err_NoResponse) *action = FailureAction::kRetry;
        if (failed.code > 0) *action = qiniu::ActionForStatus(failed.code);
        return failed;
    }
    const std::string& answer = ended.exchange.body;
    auto bad_reply = [](std::string message) {
        return qiniu::Failure(Qiniu_Err_BadReply, std::move(message));
    };
    std::string err;
    switch (ended.task.kind) {
        case RioKind::kInitiate: {
            qiniu::InitiateReply reply;
            if (!qiniu::ParseInitiateReply(answer, &reply, &err)) return bad_reply(err);
            record_.upload_id = reply.upload_id;
            record_.expire_at = reply.expire_at;
            return qiniu::Success({}, {});
        }
        case RioKind::kPart: {
            if (ended.sent != ended.range.length) {
                return bad_reply("the storage service stored a part after " +
                                 std::to_string(ended.sent) + " of its " +
                                 std::to_string(ended.range.length) + " bytes");
            }
            qiniu::PartReply reply;
            if (!qiniu::ParsePartReply(answer, &reply, &err)) return bad_reply(err);
            // The service's digest of what it received disagrees with ours: send it again. A
            // part that carried no MD5 is checked by the object's hash instead.
            if (!reply.md5.empty() && !ended.digest.md5.empty() && reply.md5 != ended.digest.md5) {
                *action = FailureAction::kRetry;
                return qiniu::Failure(Qiniu_Err_HashMismatch,
                                      "the storage service stored part " +
                                          std::to_string(ended.task.part) + " with the md5 " +
                                          reply.md5 + ", the bytes sent have " + ended.digest.md5);
            }
            record_.parts.push_back(qiniu::StoredPart{ended.task.part, reply.etag, ended.digest.md5,
                                                      ended.digest.sha1});
            return qiniu::Success({}, {});
        }
        case RioKind::kComplete:
            break;
    }
    std::optional<std::string> expected = ExpectedEtag();
    if (target_->plan.part_size == qiniu::kPartStep && !expected) {
        return qiniu::Failure(Qiniu_Err_Library, "the digest library failed to hash the file sent");
    }
    completed_ =
        qiniu::JudgeCompleteReply(ended.exchange.status, answer, expected, sent_key, policy);
    return completed_;
}

// With 4 MiB parts the object's hash is the form upload's etag, made of the parts' SHA-1s kept in
// the record (so parts stored by an earlier call are not read again). Nothing for larger parts, or
// when the digest library fails.
std::optional<std::string> MultipartUpload::ExpectedEtag() const {
    if (target_->plan.part_size != qiniu::kPartStep) return std::nullopt;
    std::vector<std::string> blocks(target_->plan.count);
    for (const qiniu::StoredPart& part : record_.parts) blocks[part.number - 1] = part.sha1;
    std::string etag;
    if (!qiniu::EtagOfBlocks(blocks, &etag)) return std::nullopt;
    return etag;
}

std::string MultipartUpload::CompleteBody() const {
    std::vector<qiniu::CompletedPart> parts(target_->plan.count);
    for (const qiniu::StoredPart& part : record_.parts) {
        parts[part.number - 1] = qiniu::CompletedPart{part.number, part.etag};
    }
    return qiniu::CompleteBody(parts, fname);
}

void MultipartUpload::Moved(std::int64_t in_flight) {
    if (extra.notify == nullptr) return;
    const std::int64_t sent = stored_bytes_ + in_flight;
    // A part sent again counts its bytes from zero; what was reported stays reported.
    if (sent <= reported_) return;
    reported_ = sent;
    extra.notify(extra.notifyRecvr, sent, target_->plan.file_size);
}

// ---- The resume record: every change of it on disk is decided here ----

// Says on standard error what became of a record, and why: the upload still goes, at worst from
// scratch.
void Warn(const std::string& why) { std::fprintf(stderr, "zolvane: %s\n", why.c_str()); }

// Says why a record is not used, then forgets it, on one line: the upload goes on from scratch.
void MultipartUpload::Drop(const std::string& why) {
    Warn("the resume record " + record_path_ + " is not used: " + why + "; the upload starts over");
    (void)KeepRecord(RecordEvent::kForgotten);
}

std::string MultipartUpload::StoredKey(const std::string& hash) const {
    return sent_key ? *sent_key : hash;
}

Result MultipartUpload::Resume(std::int64_t now_s, std::int64_t waited_since_ns) {
    stored_.assign(target_->plan.count, false);
    if (record_path_.empty()) return Result{};
    qiniu::ResumeRecord record;
    std::string err;
    if (!qiniu::TrustedRecord(record_path_, &err)) {
        Warn(err);
        (void)KeepRecord(RecordEvent::kForgotten);
        return Result{};
    }
    switch (qiniu::LoadRecord(record_path_, &record, &err)) {
        case qiniu::LoadResult::kNone:
            return Result{};
        case qiniu::LoadResult::kUnusable:
            Drop(err);
            return Result{};
        case qiniu::LoadResult::kLoaded:
            break;
    }
    const qiniu::RecordVerdict verdict =
        qiniu::JudgeRecord(record, target_->plan.file_size, opened.mtime_ns, target_->plan, now_s);
    const bool done = !record.done_hash.empty();
    if (done) {
        // Word of a completed upload is for the call that waited while it completed, about the
        // file it completed (its upload id is used up, so its life does not matter). Any other
        // call sends the file again, as after any completed upload.
        if (waited_since_ns == 0 || record.done_at_ns < waited_since_ns ||
            (verdict != qiniu::RecordVerdict::kResume &&
             verdict != qiniu::RecordVerdict::kExpiresSoon)) {
            (void)KeepRecord(RecordEvent::kForgotten);
            return Result{};
        }
    } else if (verdict != qiniu::RecordVerdict::kResume) {
        Drop(qiniu::VerdictReason(verdict));
        return Result{};
    }
    record_ = std::move(record);
    if (Result stopped = CheckStoredParts(); stopped.failed()) return stopped;
    if (!done) return Result{};
    // Done only when every part of the file is one the completed upload holds, and with 4 MiB
    // parts the object's hash is the etag of these bytes.
    const std::optional<std::string> etag = ExpectedEtag();
    if (record_.parts.size() == static_cast<std::size_t>(target_->plan.count) &&
        (target_->plan.part_size != qiniu::kPartStep || etag == record_.done_hash)) {
        const std::string hash = record_.done_hash;
        Warn("the same upload, running elsewhere, stored the file meanwhile: nothing is sent");
        (void)KeepRecord(RecordEvent::kFoundDone);
        return qiniu::Success(hash, StoredKey(hash));
    }
    (void)KeepRecord(RecordEvent::kForgotten);
    return Result{};
}

void MultipartUpload::NotifyCheck(std::int64_t checked, std::int64_t total) {
    if (extra.notifyCheck != nullptr) extra.notifyCheck(extra.notifyRecvr, checked, total);
}

// The size and time can be put back after other bytes were written (touch -r), so a part counts
// as stored only while the file's bytes still have its digests; the others are sent again. The
// completion's hash is made from the record, so nothing later would notice. Reading the parts
// again takes a second or two per GiB, so it reports its progress and stops at a cancel; a part
// not read by then, or that could not be read, stays in the record: only a part whose bytes are
// seen to differ is dropped.
Result MultipartUpload::CheckStoredParts() {
    if (record_.parts.empty()) return Result{};
    const qiniu::PartCheck check = qiniu::CheckOfPlan(target_->plan);
    std::int64_t total = 0;
    for (const qiniu::StoredPart& part : record_.parts) {
        total += qiniu::RangeOfPart(target_->plan, part.number).length;
    }
    std::int64_t checked = 0;
    NotifyCheck(0, total);
    Result stopped;
    std::vector<qiniu::StoredPart> still;
    std::size_t read = 0;
    for (; read < record_.parts.size(); ++read) {
        qiniu::StoredPart& part = record_.parts[read];
        const qiniu::PartRange range = qiniu::RangeOfPart(target_->plan, part.number);
        qiniu::PartDigest now;
        std::string err;
        if (!qiniu::DigestFileRange(*target_->file, target_->path, range.offset, range.length,
                                    check, extra.cancel, &now, &err)) {
            stopped = err.empty() ? qiniu::Failure(Qiniu_Err_Cancelled, "cancelled")
                                  : qiniu::Failure(Qiniu_Err_LocalFile, err);
            break;
        }
        checked += range.length;
        NotifyCheck(checked, total);
        if (check == qiniu::PartCheck::kSha1 ? now.sha1 != part.sha1 : now.md5 != part.md5) {
            continue;
        }
        stored_[part.number - 1] = true;
        stored_bytes_ += range.length;
        still.push_back(std::move(part));
    }
    const bool dropped = still.size() != read;
    for (std::size_t i = read; i < record_.parts.size(); ++i) {
        still.push_back(std::move(record_.parts[i]));
    }
    record_.parts = std::move(still);
    written_whole_ = record_.parts.size();
    appended_ = 0;
    if (dropped) (void)KeepRecord(RecordEvent::kPartsDropped);
    return stopped;
}

// Fails only when a new upload's first record cannot be written: without it nothing could be
// resumed, and the folder's trouble is better said now than after an hour of parts. A failure
// (kFailed) says what failed.
Result MultipartUpload::KeepRecord(RecordEvent event, const Result* failure) {
    // Without a record file (its folder is not trusted) only what this call holds changes.
    const bool on_disk = !record_path_.empty();
    std::string err;
    switch (event) {
        case RecordEvent::kStarted:
            record_.file_size = target_->plan.file_size;
            record_.mtime_ns = opened.mtime_ns;
            record_.part_size = target_->plan.part_size;
            if (on_disk && !qiniu::SaveRecord(record_path_, record_, &err)) {
                return qiniu::Failure(Qiniu_Err_ResumeRecord, err);
            }
            written_whole_ = record_.parts.size();
            appended_ = 0;
            return Result{};
        case RecordEvent::kPartStored:
            // The part just stored is appended, so that saving progress costs the progress; a
            // record that takes no line is written whole. One that cannot be written either
            // leaves the previous one, which is still true, only shorter: the upload goes on.
            // Once the appended parts outnumber those written whole, the record is written whole
            // again: each whole write is at least twice the last, so all of them together cost
            // a few times the final record, and a record's file always holds half its parts.
            if (on_disk && appended_ < written_whole_) {
                lines_end_whole_ =
                    qiniu::AppendPart(record_path_, record_.parts.back(), !lines_end_whole_, &err);
                if (lines_end_whole_) {
                    ++appended_;
                    return Result{};
                }
            }
            if (on_disk && qiniu::SaveRecord(record_path_, record_, &err)) {
                written_whole_ = record_.parts.size();
                appended_ = 0;
            }
            return Result{};
        case RecordEvent::kPartsDropped:
            if (on_disk && qiniu::SaveRecord(record_path_, record_, &err)) {
                written_whole_ = record_.parts.size();
                appended_ = 0;
            }
            return Result{};
        case RecordEvent::kForgotten:
            // The stored parts and the upload id go: the next start makes a new upload.
            record_.upload_id.clear();
            record_.expire_at = 0;
            record_.parts.clear();
            stored_.assign(target_->plan.count, false);
            stored_bytes_ = 0;
            if (on_disk) (void)qiniu::RemoveRecord(record_path_);
            return Result{};
        case RecordEvent::kFailed:
            // A forgotten upload's record is of no use; nor is one whose completion was answered
            // 200, which used the upload up whatever its hash or key say. Any other failure
            // keeps it for a later call.
            if (Forgotten(*failure)) return KeepRecord(RecordEvent::kForgotten);
            if (on_disk && phase_ == Phase::kComplete && completion_answered_) {
                (void)qiniu::RemoveRecord(record_path_);
            }
            return Result{};
        case RecordEvent::kCompleted:
            if (!on_disk) return Result{};
            // A call for the same file waiting for this one would send it all again: it is left
            // word that the upload is done (which it checks against the file) when the answer
            // said what it will report, the object's hash and the key it sent.
            if (qiniu::OthersWait(record_path_) && !completed_.hash.empty() &&
                completed_.key == StoredKey(completed_.hash)) {
                record_.done_hash = completed_.hash;
                record_.done_at_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count();
                if (qiniu::SaveRecord(record_path_, record_, &err)) {
                    qiniu::ForgetWaiters(record_path_);
                    return Result{};
                }
            }
            (void)qiniu::RemoveRecord(record_path_);
            return Result{};
        case RecordEvent::kFoundDone:
            // Others still waiting read the same word; the last goes without it.
            if (on_disk && !qiniu::OthersWait(record_path_))
                (void)qiniu::RemoveRecord(record_path_);
            return Result{};
    }
    return Result{};
}

}  // namespace

extern "C" Qiniu_Error Qiniu_Rio_PutFile(Qiniu_Client* self, Qiniu_Io_PutRet* ret,
                                         const char* uptoken, const char* key,
                                         const char* localFile, Qiniu_Rio_PutExtra* extra) {
    qiniu::CallStart start;
    const Result begun = qiniu::BeginUpload(self, ret, uptoken, key, localFile,
                                            extra != nullptr ? extra->walkedRoot : 0, &start);
    if (begun.failed()) return qiniu::FinishCall(self, begun);
    auto fail = [&](int code, const std::string& message) {
        return qiniu::FinishCall(self, qiniu::Failure(code, message));
    };

    qiniu::RioTarget target;
    Qiniu_Rio_PutExtra options = extra != nullptr ? *extra : Qiniu_Rio_PutExtra{};
    target.parts_in_flight =
        options.partsInFlight != 0 ? options.partsInFlight : QINIU_RIO_DEFAULT_PARTS_IN_FLIGHT;
    if (target.parts_in_flight < 1 || target.parts_in_flight > QINIU_RIO_MAX_PARTS_IN_FLIGHT) {
        return fail(Qiniu_Err_InvalidArgument, "parts in flight must be from 1 to " +
                                                   std::to_string(QINIU_RIO_MAX_PARTS_IN_FLIGHT));
    }
    if (options.bytesPerSecond < 0) {
        return fail(Qiniu_Err_InvalidArgument, "the cap on the upload's rate cannot be negative");
    }
    // A budget's cap is every upload's of the budget together: it takes the place of this one's.
    std::optional<qiniu::RateLimit> rate;
    if (options.budget != nullptr && options.budget->rate() != nullptr) {
        target.rate = options.budget->rate();
    } else if (options.bytesPerSecond > 0) {
        rate.emplace(options.bytesPerSecond, qiniu::RioClock::now());
        target.rate = &*rate;
    }
    target.budget = options.budget;
    if (!qiniu::PlanParts(start.stamp.size, &target.plan)) {
        return fail(Qiniu_Err_LocalFile,
                    qiniu::LocalFileError(localFile, "it is larger than 10,000 parts of 1 GiB"));
    }
    std::string err;
    std::string bucket;
    if (!qiniu::BucketOfToken(uptoken, &bucket, &err)) return fail(Qiniu_Err_InvalidArgument, err);
    target.file = &start.file;
    target.path = localFile;
    target.uploads_url = qiniu::UploadsUrl(start.host, bucket, start.utf8_key);
    target.authorization = std::string("Authorization: UpToken ") + uptoken;
    target.ca_file = start.ca_file;
    target.stall_s = start.stall_s;
    target.answer_s = start.answer_s;
    target.cancel = options.cancel;

    const std::string dir =
        options.recordDir != nullptr ? options.recordDir : qiniu::DefaultRecordDir();
    if (!qiniu::EnsureRecordDir(dir, &err)) return fail(Qiniu_Err_ResumeRecord, err);
    // Records in a folder others can write are neither read nor written.
    const bool trusted = qiniu::TrustedRecordDir(dir, &err);
    if (!trusted) Warn(err);
    const std::string record_path =
        !trusted ? std::string()
                 : os::JoinPath(dir, qiniu::RecordFileName(start.host, bucket, start.utf8_key,
                                                           os::AbsolutePath(localFile)));

    qiniu::RecordLock lock;
    if (!record_path.empty()) {
        auto waiting = [](const std::string& path) {
            Warn("waiting for the same upload, running elsewhere, to end (its record is " + path +
                 ")");
        };
        if (!lock.Take(record_path, options.cancel, waiting, &err)) {
            return err.empty() ? fail(Qiniu_Err_Cancelled, "cancelled")
                               : fail(Qiniu_Err_ResumeRecord, err);
        }
    }
    MultipartUpload upload(&target, record_path);
    upload.sent_key = start.utf8_key;
    upload.policy = qiniu::ReadPolicyFacts(uptoken);
    upload.fname = AnsiToUtf8(os::BaseName(localFile));
    upload.opened = start.stamp;
    upload.extra = options;
    if (const Result ready = upload.Init(); ready.failed()) return qiniu::FinishCall(self, ready);

    const std::int64_t now_s = std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
    if (const Result resumed = upload.Resume(now_s, lock.waited_since_ns()); resumed.decided()) {
        return qiniu::FinishWithAnswer(self, ret, resumed, "", "");
    }
    // The connection is taken only now: checking stored parts sends nothing, and an upload found
    // done needs none.
    qiniu::BudgetHold connection;
    if (!connection.Take(options.budget, options.cancel)) {
        return fail(Qiniu_Err_Cancelled, "cancelled");
    }
    // Run first: the answer that decided the result is there only once it has.
    const Result result = upload.Run();
    connection.Release();
    return qiniu::FinishWithAnswer(self, ret, result, upload.header(), upload.body());
}
