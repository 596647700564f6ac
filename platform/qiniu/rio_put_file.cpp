// Qiniu_Rio_PutFile: the storage service's multipart upload (v2), its parts sent in parallel over
// libcurl's multi interface from one thread, resumable through a record saved after every part.
#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/curl/curl_common.h"
#include "platform/os/os.h"
#include "platform/qiniu/call_result.h"
#include "platform/qiniu/key_text.h"
#include "platform/qiniu/local_file.h"
#include "platform/qiniu/multipart_reply.h"
#include "platform/qiniu/multipart_request.h"
#include "platform/qiniu/part_digest.h"
#include "platform/qiniu/put_policy.h"
#include "platform/qiniu/qiniu.h"
#include "platform/qiniu/record_store.h"
#include "platform/qiniu/resume_record.h"
#include "platform/qiniu/rio_plan.h"
#include "platform/qiniu/zone.h"
#include "platform/win32/convert.h"

namespace {

using Clock = std::chrono::steady_clock;
using qiniu::FailureAction;

constexpr long kConnectTimeoutMs = 10'000;
// What libcurl reads from the file at a time, per part in flight: 16 parts stay within 8 MiB.
constexpr long kUploadBufferBytes = 512 << 10;
// An answer of the service is a small JSON object; a peer that sends more is not the service.
constexpr std::size_t kMaxAnswerBytes = 1 << 20;
// Tries of one request before its failure stands, and the pause before each further try.
constexpr int kTries = 3;
constexpr std::chrono::milliseconds kBackOff[kTries] = {
    std::chrono::milliseconds(0), std::chrono::milliseconds(500), std::chrono::milliseconds(1500)};
// How long the loop sleeps at most between looks at the cancel flag.
constexpr int kPollMs = 100;

using qiniu::LocalFileError;
using qiniu::Quoted;

bool Cancelled(const std::atomic<int>* flag) { return flag != nullptr && flag->load() != 0; }

using zcurl::SharePtr;

enum class Kind { kInitiate, kPart, kComplete };

// One request to make, and how often it was tried.
struct Task {
    Kind kind = Kind::kPart;
    int part = 0;
    int tries = 0;
    Clock::time_point not_before{};
};

struct Upload;

// An easy handle and the request it is busy with. Handles are reused from request to request,
// so their connections (and TLS sessions) are too.
struct Slot {
    Upload* up = nullptr;
    zcurl::EasyPtr easy;
    zcurl::SlistPtr headers;
    bool busy = false;
    Task task;
    qiniu::PartRange range;
    std::int64_t sent = 0;  // bytes of the part handed to libcurl
    qiniu::PartDigest digest;
    std::string request_body;
    std::string header;
    std::string body;
    std::string local_error;
    std::string answer_error;
    char error[CURL_ERROR_SIZE] = {};
};

// The outcome of a finished request.
struct Result {
    FailureAction action = FailureAction::kGiveUp;  // for a failure
    bool ok = false;
    int code = 0;
    std::string message;
};

struct Upload {
    Qiniu_Client* client = nullptr;
    const char* path = nullptr;
    const os::File* file = nullptr;
    std::int64_t mtime_ns = 0;
    qiniu::PartPlan plan;
    std::string uploads_url;
    std::string authorization;  // "Authorization: UpToken ..."; never shown anywhere
    std::string ca_file;
    std::string fname;
    long stall_s = QINIU_DEFAULT_STALL_SECONDS;
    int parts_in_flight = QINIU_RIO_DEFAULT_PARTS_IN_FLIGHT;
    Qiniu_Rio_PutExtra extra{};
    std::string record_path;

    qiniu::ResumeRecord record;
    std::vector<bool> stored;  // by part number - 1
    std::int64_t stored_bytes = 0;
    std::int64_t reported = -1;  // what notify was last given
    Clock::time_point last_progress = Clock::now();

    CURLM* multi = nullptr;
    CURLSH* share = nullptr;
    std::vector<std::unique_ptr<Slot>> slots;
    std::deque<Task> pending;
    // Digests of pending parts taken while every handle was busy, by part number.
    std::map<int, qiniu::PartDigest> digested;

    // What the completion's answer is checked against: the key sent (UTF-8), the token's policy.
    std::optional<std::string> sent_key;
    qiniu::PolicyFacts policy;

    // Outcome of the completion.
    std::string hash;
    std::string key;
};

size_t KeepText(Slot* slot, std::string* text, const char* data, size_t size) {
    slot->up->last_progress = Clock::now();
    if (text->size() + size > kMaxAnswerBytes) {
        slot->answer_error =
            "the storage service's answer exceeds " + std::to_string(kMaxAnswerBytes) + " bytes";
        return 0;
    }
    text->append(data, size);
    return size;
}

size_t OnHeader(char* data, size_t size, size_t nitems, void* arg) {
    auto* slot = static_cast<Slot*>(arg);
    size_t n = size * nitems;
    // An interim answer (100 Continue) precedes the final one; only the final block is kept.
    if (n >= 5 && std::memcmp(data, "HTTP/", 5) == 0) slot->header.clear();
    return KeepText(slot, &slot->header, data, n);
}

size_t OnBody(char* data, size_t size, size_t nitems, void* arg) {
    auto* slot = static_cast<Slot*>(arg);
    return KeepText(slot, &slot->body, data, size * nitems);
}

// The part streams from the file once more; its bytes were read a moment ago for the digest, so
// they come from the page cache, and memory stays at libcurl's buffer whatever the part's size.
size_t ReadPart(char* buffer, size_t size, size_t nitems, void* arg) {
    auto* slot = static_cast<Slot*>(arg);
    std::int64_t left = slot->range.length - slot->sent;
    if (left <= 0) return 0;
    size_t want = size * nitems;
    if (static_cast<std::int64_t>(want) > left) want = static_cast<size_t>(left);
    const std::int64_t n = qiniu::ReadFileAt(*slot->up->file, slot->up->path, buffer, want,
                                             slot->range.offset + slot->sent, &slot->local_error);
    if (n < 0) return CURL_READFUNC_ABORT;
    if (n == 0) {
        slot->local_error =
            LocalFileError(slot->up->path, "it became shorter while it was being sent");
        return CURL_READFUNC_ABORT;
    }
    slot->sent += n;
    slot->up->last_progress = Clock::now();
    return static_cast<size_t>(n);
}

// libcurl rewinds a part only to send it again from its start (a reused connection that the
// peer had closed).
int SeekPart(void* arg, curl_off_t offset, int origin) {
    auto* slot = static_cast<Slot*>(arg);
    if (origin != SEEK_SET || offset != 0) return CURL_SEEKFUNC_CANTSEEK;
    slot->sent = 0;
    return CURL_SEEKFUNC_OK;
}

std::int64_t SentBytes(const Upload& up) {
    std::int64_t sent = up.stored_bytes;
    for (const auto& slot : up.slots) {
        if (slot->busy && slot->task.kind == Kind::kPart) sent += slot->sent;
    }
    return sent;
}

void Notify(Upload* up) {
    if (up->extra.notify == nullptr) return;
    std::int64_t sent = SentBytes(*up);
    // A part sent again counts its bytes from zero; what was reported stays reported.
    if (sent <= up->reported) return;
    up->reported = sent;
    up->extra.notify(up->extra.notifyRecvr, sent, up->plan.file_size);
}

// Sets up the slot's handle for its task from scratch; the handle keeps its connection.
CURLcode Configure(Slot* slot) {
    Upload& up = *slot->up;
    CURL* easy = slot->easy.get();
    curl_easy_reset(easy);
    slot->headers.reset();
    slot->header.clear();
    slot->body.clear();
    slot->local_error.clear();
    slot->answer_error.clear();
    slot->error[0] = '\0';
    slot->sent = 0;

    std::string url;
    std::vector<std::string> lines = {up.authorization, "Expect:"};
    switch (slot->task.kind) {
        case Kind::kInitiate:
            url = up.uploads_url;
            slot->request_body.clear();
            break;
        case Kind::kPart:
            url = qiniu::PartUrl(up.uploads_url, up.record.upload_id, slot->task.part);
            lines.push_back("Content-Type: application/octet-stream");
            lines.push_back("Content-MD5: " + slot->digest.md5);
            break;
        case Kind::kComplete: {
            url = qiniu::UploadUrl(up.uploads_url, up.record.upload_id);
            std::vector<qiniu::CompletedPart> parts(up.plan.count);
            for (const qiniu::StoredPart& part : up.record.parts) {
                parts[part.number - 1] = qiniu::CompletedPart{part.number, part.etag};
            }
            slot->request_body = qiniu::CompleteBody(parts, up.fname);
            lines.push_back("Content-Type: application/json");
            break;
        }
    }
    for (const std::string& line : lines) {
        if (!zcurl::AppendHeader(&slot->headers, line.c_str())) return CURLE_OUT_OF_MEMORY;
    }

    // https only, and no redirects: the service answers where it is asked.
    CURLcode rc = zcurl::SetVerifiedTransport(easy, up.ca_file, "https", "https");
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
    };
    set(CURLOPT_SHARE, up.share);
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_FOLLOWLOCATION, 0L);
    // A connection per part in flight: HTTP/2 would put them all into one TCP stream.
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, up.stall_s);
    set(CURLOPT_USERAGENT, "zolvane/" ZOLVANE_VERSION);
    set(CURLOPT_HTTPHEADER, slot->headers.get());
    set(CURLOPT_HEADERFUNCTION, OnHeader);
    set(CURLOPT_HEADERDATA, static_cast<void*>(slot));
    set(CURLOPT_WRITEFUNCTION, OnBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(slot));
    set(CURLOPT_ERRORBUFFER, slot->error);
    set(CURLOPT_PRIVATE, static_cast<void*>(slot));
    if (slot->task.kind == Kind::kPart) {
        set(CURLOPT_UPLOAD, 1L);
        set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(slot->range.length));
        set(CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
        set(CURLOPT_READFUNCTION, ReadPart);
        set(CURLOPT_READDATA, static_cast<void*>(slot));
        set(CURLOPT_SEEKFUNCTION, SeekPart);
        set(CURLOPT_SEEKDATA, static_cast<void*>(slot));
    } else {
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(slot->request_body.size()));
        set(CURLOPT_POSTFIELDS, slot->request_body.c_str());
    }
    return rc;
}

// Judges a finished request by its libcurl result and the answer it got.
Result Judge(Slot* slot, CURLcode rc) {
    Upload& up = *slot->up;
    long status = 0;
    if (curl_easy_getinfo(slot->easy.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
        status = 0;
    }
    Result r;
    if (!slot->local_error.empty()) {
        r.code = Qiniu_Err_LocalFile;
        r.message = slot->local_error;
        return r;
    }
    if (!slot->answer_error.empty()) {
        r.code = Qiniu_Err_BadReply;
        r.message = slot->answer_error;
        return r;
    }
    // A service that refuses a request may answer and close before the whole part was sent;
    // its status then says more than the failure to send the rest.
    if (rc != CURLE_OK && status < 300) {
        r.action = FailureAction::kRetry;
        r.code = Qiniu_Err_NoResponse;
        r.message = slot->error[0] != '\0' ? slot->error : curl_easy_strerror(rc);
        return r;
    }
    if (status != 200) {
        qiniu::PutOutcome refused = qiniu::JudgeReply(status, slot->body, qiniu::SentUpload{});
        r.action = qiniu::ActionForStatus(status);
        r.code = refused.code;
        r.message = refused.message;
        return r;
    }
    std::string err;
    switch (slot->task.kind) {
        case Kind::kInitiate: {
            qiniu::InitiateReply reply;
            if (!qiniu::ParseInitiateReply(slot->body, &reply, &err)) break;
            up.record.upload_id = reply.upload_id;
            up.record.expire_at = reply.expire_at;
            r.ok = true;
            return r;
        }
        case Kind::kPart: {
            qiniu::PartReply reply;
            if (slot->sent != slot->range.length) {
                err = "the storage service stored a part after " + std::to_string(slot->sent) +
                      " of its " + std::to_string(slot->range.length) + " bytes";
                break;
            }
            if (!qiniu::ParsePartReply(slot->body, &reply, &err)) break;
            // The service's digest of what it received disagrees with ours: send it again.
            if (!reply.md5.empty() && reply.md5 != slot->digest.md5) {
                r.action = FailureAction::kRetry;
                r.code = Qiniu_Err_HashMismatch;
                r.message = "the storage service stored part " + std::to_string(slot->task.part) +
                            " with the md5 " + reply.md5 + ", the bytes sent have " +
                            slot->digest.md5;
                return r;
            }
            up.record.parts.push_back(qiniu::StoredPart{slot->task.part, reply.etag,
                                                        slot->digest.md5, slot->digest.sha1});
            r.ok = true;
            return r;
        }
        case Kind::kComplete: {
            std::optional<std::string> expected;
            if (up.plan.part_size == qiniu::kPartStep) {
                std::vector<std::string> blocks(up.plan.count);
                for (const qiniu::StoredPart& part : up.record.parts) {
                    blocks[part.number - 1] = part.sha1;
                }
                std::string etag;
                if (!qiniu::EtagOfBlocks(blocks, &etag)) {
                    r.code = Qiniu_Err_Library;
                    r.message = "OpenSSL failed to hash the file sent";
                    return r;
                }
                expected = etag;
            }
            qiniu::PutOutcome outcome =
                qiniu::JudgeCompleteReply(status, slot->body, expected, up.sent_key, up.policy);
            r.ok = outcome.code == 200;
            r.code = outcome.code;
            r.message = outcome.message;
            up.hash = outcome.hash;
            up.key = outcome.key;
            return r;
        }
    }
    r.code = Qiniu_Err_BadReply;
    r.message = err;
    return r;
}

// Why Run stopped before its tasks were all done.
struct Stop {
    int code = 0;
    std::string message;
    bool start_over = false;
};

class Runner {
public:
    explicit Runner(Upload* up) : up_(up) {}
    ~Runner() {
        for (auto& slot : up_->slots) {
            if (slot->busy) (void)curl_multi_remove_handle(up_->multi, slot->easy.get());
            slot->busy = false;
        }
    }
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // Runs the pending tasks, at most parts_in_flight at a time. True when all succeeded; else
    // *stop says why (every request still in flight is abandoned).
    bool Run(Stop* stop);

private:
    Slot* FreeSlot();
    bool Digest(int part, qiniu::PartDigest* digest, Stop* stop);
    bool DigestAhead(Stop* stop);
    bool Start(Slot* slot, const Task& task, Stop* stop);
    bool Finished(Slot* slot, CURLcode rc, Stop* stop);
    void Abandon();

    Upload* up_;
};

Slot* Runner::FreeSlot() {
    for (auto& slot : up_->slots) {
        if (!slot->busy) return slot.get();
    }
    if (static_cast<int>(up_->slots.size()) >= up_->parts_in_flight) return nullptr;
    auto slot = std::make_unique<Slot>();
    slot->up = up_;
    slot->easy.reset(curl_easy_init());
    if (!slot->easy) return nullptr;
    up_->slots.push_back(std::move(slot));
    return up_->slots.back().get();
}

bool Runner::Digest(int part, qiniu::PartDigest* digest, Stop* stop) {
    const qiniu::PartRange range = qiniu::RangeOfPart(up_->plan, part);
    const bool one_block = up_->plan.part_size == qiniu::kPartStep;
    std::string err;
    if (qiniu::DigestFileRange(*up_->file, up_->path, range.offset, range.length, one_block,
                               up_->extra.cancel, digest, &err)) {
        return true;
    }
    if (err.empty()) {
        stop->code = Qiniu_Err_Cancelled;
        stop->message = "cancelled";
    } else {
        stop->code = Qiniu_Err_LocalFile;
        stop->message = err;
    }
    return false;
}

// While every handle is busy, the next part waiting gets its digest, so that it can go out the
// moment a handle comes free: the digest is then off the path from one part to the next. At most
// one part per handle waits so, which keeps this to a few digests, not the file's.
bool Runner::DigestAhead(Stop* stop) {
    if (static_cast<int>(up_->digested.size()) >= up_->parts_in_flight) return true;
    for (const Task& task : up_->pending) {
        if (task.kind != Kind::kPart || up_->digested.count(task.part) != 0) continue;
        return Digest(task.part, &up_->digested[task.part], stop);
    }
    return true;
}

bool Runner::Start(Slot* slot, const Task& task, Stop* stop) {
    slot->task = task;
    if (task.kind == Kind::kPart) {
        slot->range = qiniu::RangeOfPart(up_->plan, task.part);
        auto ready = up_->digested.find(task.part);
        if (ready != up_->digested.end()) {
            slot->digest = std::move(ready->second);
            up_->digested.erase(ready);
        } else if (!Digest(task.part, &slot->digest, stop)) {
            return false;
        }
    }
    CURLcode rc = Configure(slot);
    if (rc != CURLE_OK) {
        stop->code = Qiniu_Err_Library;
        stop->message = std::string("libcurl refused an option: ") + curl_easy_strerror(rc);
        return false;
    }
    CURLMcode mrc = curl_multi_add_handle(up_->multi, slot->easy.get());
    if (mrc != CURLM_OK) {
        stop->code = Qiniu_Err_Library;
        stop->message = std::string("libcurl refused a transfer: ") + curl_multi_strerror(mrc);
        return false;
    }
    slot->busy = true;
    return true;
}

bool Runner::Finished(Slot* slot, CURLcode rc, Stop* stop) {
    (void)curl_multi_remove_handle(up_->multi, slot->easy.get());
    Result r = Judge(slot, rc);
    const Task task = slot->task;
    slot->busy = false;
    // The answer that decides the outcome is the one the caller finds in the buffers.
    qiniu::KeepAnswer(up_->client, slot->header, slot->body);
    if (r.ok) {
        up_->last_progress = Clock::now();
        if (task.kind == Kind::kPart) {
            up_->stored[task.part - 1] = true;
            up_->stored_bytes += slot->range.length;
            // A record that could not be replaced leaves the previous one, which is still true,
            // only shorter: the upload goes on.
            std::string err;
            (void)qiniu::SaveRecord(up_->record_path, up_->record, &err);
        }
        return true;
    }
    const bool stalled = Clock::now() - up_->last_progress >= std::chrono::seconds(up_->stall_s);
    if (r.action == FailureAction::kRetry && task.tries + 1 < kTries && !stalled) {
        Task again = task;
        ++again.tries;
        again.not_before = Clock::now() + kBackOff[again.tries];
        up_->pending.push_front(again);
        return true;
    }
    stop->code = r.code;
    stop->message = r.message;
    stop->start_over = r.action == FailureAction::kStartOver;
    return false;
}

bool Runner::Run(Stop* stop) {
    while (true) {
        if (Cancelled(up_->extra.cancel)) {
            stop->code = Qiniu_Err_Cancelled;
            stop->message = "cancelled";
            return false;
        }
        // Start what may start: tasks in order, each once its pause is over.
        const Clock::time_point now = Clock::now();
        Clock::time_point next_due = Clock::time_point::max();
        for (auto it = up_->pending.begin(); it != up_->pending.end();) {
            if (it->not_before > now) {
                if (it->not_before < next_due) next_due = it->not_before;
                ++it;
                continue;
            }
            Slot* slot = FreeSlot();
            if (slot == nullptr) {
                if (up_->slots.empty()) {
                    stop->code = Qiniu_Err_Library;
                    stop->message = "libcurl failed to make a transfer handle";
                    return false;
                }
                break;
            }
            Task task = *it;
            it = up_->pending.erase(it);
            if (!Start(slot, task, stop)) return false;
        }

        int running = 0;
        CURLMcode mrc = curl_multi_perform(up_->multi, &running);
        if (mrc != CURLM_OK) {
            stop->code = Qiniu_Err_Library;
            stop->message = std::string("libcurl failed: ") + curl_multi_strerror(mrc);
            return false;
        }
        int left = 0;
        bool freed = false;
        while (CURLMsg* msg = curl_multi_info_read(up_->multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            void* owner = nullptr;
            (void)curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &owner);
            if (!Finished(static_cast<Slot*>(owner), msg->data.result, stop)) return false;
            freed = true;
        }
        Notify(up_);

        bool busy = false;
        for (const auto& slot : up_->slots) busy = busy || slot->busy;
        if (!busy && up_->pending.empty()) return true;
        // A handle came free: its next part starts now, not after the wait below.
        if (freed) continue;
        if (busy && !DigestAhead(stop)) return false;

        int wait_ms = kPollMs;
        if (!busy && next_due != Clock::time_point::max()) {
            auto until =
                std::chrono::duration_cast<std::chrono::milliseconds>(next_due - Clock::now());
            if (until.count() < wait_ms) wait_ms = until.count() > 0 ? until.count() : 0;
        }
        mrc = curl_multi_poll(up_->multi, nullptr, 0, wait_ms, nullptr);
        if (mrc != CURLM_OK) {
            stop->code = Qiniu_Err_Library;
            stop->message = std::string("libcurl failed: ") + curl_multi_strerror(mrc);
            return false;
        }
    }
}

// Forgets the stored parts and the upload id: the next attempt makes a new upload.
void Forget(Upload* up) {
    up->record.upload_id.clear();
    up->record.expire_at = 0;
    up->record.parts.clear();
    up->stored.assign(up->plan.count, false);
    up->stored_bytes = 0;
    (void)qiniu::RemoveRecord(up->record_path);
}

// Takes the record when it belongs to this very file and upload; otherwise removes it.
void Resume(Upload* up, std::int64_t now_s) {
    qiniu::ResumeRecord record;
    std::string err;
    if (qiniu::LoadRecord(up->record_path, &record, &err) != qiniu::LoadResult::kLoaded ||
        qiniu::JudgeRecord(record, up->plan.file_size, up->mtime_ns, up->plan, now_s) !=
            qiniu::RecordVerdict::kResume) {
        Forget(up);
        return;
    }
    up->record = std::move(record);
    for (const qiniu::StoredPart& part : up->record.parts) {
        up->stored[part.number - 1] = true;
        up->stored_bytes += qiniu::RangeOfPart(up->plan, part.number).length;
    }
}

// One attempt: a new upload when there is none yet, the missing parts, the completion.
bool Attempt(Upload* up, Stop* stop) {
    Runner runner(up);
    if (up->record.upload_id.empty()) {
        up->pending = {Task{Kind::kInitiate}};
        if (!runner.Run(stop)) return false;
        up->record.file_size = up->plan.file_size;
        up->record.mtime_ns = up->mtime_ns;
        up->record.part_size = up->plan.part_size;
        std::string err;
        if (!qiniu::SaveRecord(up->record_path, up->record, &err)) {
            stop->code = Qiniu_Err_ResumeRecord;
            stop->message = err;
            return false;
        }
    }
    up->pending.clear();
    for (int n = 1; n <= up->plan.count; ++n) {
        if (!up->stored[n - 1]) up->pending.push_back(Task{Kind::kPart, n});
    }
    Notify(up);
    if (!runner.Run(stop)) return false;
    // Every part came from the file's stated length; a file that reads on past it (it grew, or
    // it is one under /proc) is not what was sent, and must not be completed as if it were.
    std::string changed;
    if (!qiniu::ExpectEndOfFile(*up->file, up->path, up->plan.file_size, &changed)) {
        stop->code = Qiniu_Err_LocalFile;
        stop->message = changed;
        return false;
    }
    up->pending = {Task{Kind::kComplete}};
    bool done = runner.Run(stop);
    // A completion answered 200 used the upload up, whatever its hash says.
    if (done || stop->code == Qiniu_Err_HashMismatch || stop->code == Qiniu_Err_BadReply) {
        (void)qiniu::RemoveRecord(up->record_path);
    }
    return done;
}

}  // namespace

extern "C" Qiniu_Error Qiniu_Rio_PutFile(Qiniu_Client* self, Qiniu_Io_PutRet* ret,
                                         const char* uptoken, const char* key,
                                         const char* localFile, Qiniu_Rio_PutExtra* extra) {
    if (ret != nullptr) *ret = Qiniu_Io_PutRet{};
    if (self == nullptr) return Qiniu_Error{Qiniu_Err_InvalidArgument, "no storage client"};
    if (!self->initialised) {
        return Qiniu_Error{Qiniu_Err_InvalidArgument, "the storage client is not initialised"};
    }
    qiniu::BeginCall(self, ret);
    if (uptoken == nullptr)
        return qiniu::FinishCall(self, Qiniu_Err_InvalidArgument, "no upload token");
    if (localFile == nullptr) {
        return qiniu::FinishCall(self, Qiniu_Err_InvalidArgument, "no local file name");
    }

    Upload up;
    up.client = self;
    up.path = localFile;
    if (extra != nullptr) up.extra = *extra;
    if (up.extra.partsInFlight != 0) up.parts_in_flight = up.extra.partsInFlight;
    if (up.parts_in_flight < 1 || up.parts_in_flight > QINIU_RIO_MAX_PARTS_IN_FLIGHT) {
        return qiniu::FinishCall(
            self, Qiniu_Err_InvalidArgument,
            "parts in flight must be from 1 to " + std::to_string(QINIU_RIO_MAX_PARTS_IN_FLIGHT));
    }

    // The key names the object exactly: one that is not valid text is not sent at all.
    std::string err;
    std::optional<std::string> utf8_key;
    if (key != nullptr) {
        utf8_key.emplace();
        if (!qiniu::KeyToUtf8(key, &*utf8_key, &err)) {
            return qiniu::FinishCall(self, Qiniu_Err_InvalidKey, err);
        }
    }

    os::File file;
    os::FileStamp stamp;
    if (!qiniu::OpenRegularFile(localFile, &file, &stamp, &err)) {
        return qiniu::FinishCall(self, Qiniu_Err_LocalFile, err);
    }
    up.file = &file;
    up.mtime_ns = stamp.mtime_ns;
    if (!qiniu::PlanParts(stamp.size, &up.plan)) {
        return qiniu::FinishCall(
            self, Qiniu_Err_LocalFile,
            LocalFileError(localFile, "it is larger than 10,000 parts of 1 GiB"));
    }

    const std::string host = self->upHost != nullptr ? self->upHost : qiniu::ZoneUploadUrl();
    if (host.rfind("https://", 0) != 0) {
        return qiniu::FinishCall(
            self, Qiniu_Err_Settings,
            "the upload host " + Quoted(host.c_str()) + " is not an https:// URL");
    }
    up.ca_file = self->caFile != nullptr ? self->caFile : "";
    up.stall_s = self->stallSeconds > 0 ? self->stallSeconds : QINIU_DEFAULT_STALL_SECONDS;

    std::string bucket;
    if (!qiniu::BucketOfToken(uptoken, &bucket, &err)) {
        return qiniu::FinishCall(self, Qiniu_Err_InvalidArgument, err);
    }
    up.uploads_url = qiniu::UploadsUrl(host, bucket, utf8_key);
    up.authorization = std::string("Authorization: UpToken ") + uptoken;
    up.sent_key = utf8_key;
    up.policy = qiniu::ReadPolicyFacts(uptoken);
    up.fname = AnsiToUtf8(os::BaseName(localFile));

    const std::string dir =
        up.extra.recordDir != nullptr ? up.extra.recordDir : qiniu::DefaultRecordDir();
    if (!qiniu::EnsureRecordDir(dir, &err)) {
        return qiniu::FinishCall(self, Qiniu_Err_ResumeRecord, err);
    }
    up.record_path = os::JoinPath(
        dir, qiniu::RecordFileName(host, bucket, utf8_key, os::AbsolutePath(localFile)));

    if (zcurl::GlobalInit() != CURLE_OK) {
        return qiniu::FinishCall(self, Qiniu_Err_Library, "libcurl failed to initialise");
    }
    zcurl::MultiPtr multi(curl_multi_init());
    SharePtr share(curl_share_init());
    // One thread drives every transfer, so the share needs no locks.
    if (!multi || !share ||
        curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK ||
        curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK) {
        return qiniu::FinishCall(self, Qiniu_Err_Library, "libcurl failed to set up transfers");
    }
    up.multi = multi.get();
    up.share = share.get();
    up.stored.assign(up.plan.count, false);

    const std::int64_t now_s = std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
    Resume(&up, now_s);

    Stop stop;
    bool done = Attempt(&up, &stop);
    if (!done && stop.start_over) {
        // The service forgot the upload (expired, completed elsewhere, or never known): once,
        // a new one with every part; a second time the answer stands.
        Forget(&up);
        stop = Stop{};
        done = Attempt(&up, &stop);
        if (!done && stop.start_over) Forget(&up);
    }
    // The easy handles go before the multi and the share they were attached to.
    up.slots.clear();
    if (!done) {
        // Like the form upload: a failure without an answer leaves no half of one behind.
        if (stop.code == Qiniu_Err_NoResponse) qiniu::KeepAnswer(self, "", "");
        return qiniu::FinishCall(self, stop.code, stop.message);
    }
    qiniu::KeepPutRet(self, ret, up.hash, up.key);
    return qiniu::FinishCall(self, 200, "OK");
}
