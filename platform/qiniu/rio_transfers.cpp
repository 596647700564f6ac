#include "platform/qiniu/rio_transfers.h"

#include <algorithm>
#include <cstring>

#include "platform/qiniu/budget.h"
#include "platform/qiniu/local_file.h"
#include "platform/qiniu/multipart_request.h"
#include "platform/qiniu/qiniu.h"
#include "platform/qiniu/rate_limit.h"

namespace qiniu {

// An easy handle and the request it is busy with.
struct RioTransfers::Slot {
    const RioTarget* target = nullptr;
    const void* loop = nullptr;  // the transfers it belongs to: they let it go on under the cap
    zcurl::EasyPtr easy;
    zcurl::SlistPtr headers;
    bool busy = false;
    RioTask task;
    PartRange range;
    std::int64_t sent = 0;  // bytes of the part handed to libcurl
    ReadyPart part;
    Exchange exchange;
};

namespace {

using Slot = RioTransfers::Slot;

// What libcurl reads from the file at a time, per part in flight: 16 parts stay within 8 MiB.
constexpr long kUploadBufferBytes = 512 << 10;
// How long the loop sleeps at most between looks at the cancel flag.
constexpr int kPollMs = 100;

bool Cancelled(const std::atomic<int>* flag) { return flag != nullptr && flag->load() != 0; }

// A part of one block goes from the memory it was read into for its digest; a larger one streams
// from the file once more, so that memory stays at libcurl's buffer whatever the part's size.
size_t ReadPart(char* buffer, size_t size, size_t nitems, void* arg) {
    auto* slot = static_cast<Slot*>(arg);
    const RioTarget& target = *slot->target;
    std::string* err = &slot->exchange.local_error;
    std::int64_t left = slot->range.length - slot->sent;
    if (left <= 0) return 0;
    size_t want = size * nitems;
    if (static_cast<std::int64_t>(want) > left) want = static_cast<size_t>(left);
    if (target.rate != nullptr) {
        const std::int64_t allowed =
            target.rate->Take(RioClock::now(), slot, static_cast<std::int64_t>(want), slot->loop);
        // Held by libcurl until the loop wakes it for its turn.
        if (allowed == 0) return CURL_READFUNC_PAUSE;
        want = static_cast<size_t>(allowed);
    }
    std::int64_t n = 0;
    if (slot->part.bytes) {
        std::memcpy(buffer, slot->part.bytes.get() + slot->sent, want);
        n = static_cast<std::int64_t>(want);
    } else {
        n = ReadFileAt(*target.file, target.path, buffer, want, slot->range.offset + slot->sent,
                       err);
    }
    if (n < 0) return CURL_READFUNC_ABORT;
    if (n == 0) {
        *err = LocalFileError(target.path, "it became shorter while it was being sent");
        return CURL_READFUNC_ABORT;
    }
    slot->sent += n;
    *slot->exchange.activity = RioClock::now();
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

// Sets up the slot's handle for its task from scratch; the handle keeps its connection.
Result Configure(Slot* slot, CURLSH* share, const std::string& upload_id,
                 const std::string& complete_body) {
    const RioTarget& target = *slot->target;
    CURL* easy = slot->easy.get();
    curl_easy_reset(easy);
    slot->headers.reset();
    slot->exchange.Clear();
    slot->sent = 0;

    std::string url;
    std::vector<std::string> lines = {target.authorization, "Expect:"};
    switch (slot->task.kind) {
        case RioKind::kInitiate:
            url = target.uploads_url;
            break;
        case RioKind::kPart:
            url = PartUrl(target.uploads_url, upload_id, slot->task.part);
            lines.push_back("Content-Type: application/octet-stream");
            if (!slot->part.digest.md5.empty()) {
                lines.push_back("Content-MD5: " + slot->part.digest.md5);
            }
            break;
        case RioKind::kComplete:
            url = UploadUrl(target.uploads_url, upload_id);
            lines.push_back("Content-Type: application/json");
            break;
    }
    constexpr const char* kRefused = "libcurl refused an option";
    for (const std::string& line : lines) {
        if (!zcurl::AppendHeader(&slot->headers, line.c_str())) {
            return LibcurlFailure(kRefused, CURLE_OUT_OF_MEMORY);
        }
    }
    Result configured = ConfigureExchange(easy, url, target.ca_file, target.stall_s,
                                          slot->headers.get(), &slot->exchange);
    if (configured.failed()) return configured;
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
    };
    set(CURLOPT_SHARE, share);
    set(CURLOPT_PRIVATE, static_cast<void*>(slot));
    // A try after a failure goes on a new connection. The pause before it can outlast the
    // server's keep-alive, and Schannel (unlike OpenSSL) takes an idle connection that the server
    // closed with a TLS alert for one with data waiting: the try would be sent into a reset
    // socket and lost, and the last try's report would say "Connection was reset" instead of
    // what the server answered.
    if (slot->task.tries > 0) set(CURLOPT_FRESH_CONNECT, 1L);
    if (slot->task.kind == RioKind::kPart) {
        set(CURLOPT_UPLOAD, 1L);
        set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(slot->range.length));
        set(CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
        set(CURLOPT_READFUNCTION, ReadPart);
        set(CURLOPT_READDATA, static_cast<void*>(slot));
        set(CURLOPT_SEEKFUNCTION, SeekPart);
        set(CURLOPT_SEEKDATA, static_cast<void*>(slot));
    } else {
        const std::string& body =
            slot->task.kind == RioKind::kComplete ? complete_body : std::string();
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        // libcurl copies the body, so that it need not outlive this call.
        set(CURLOPT_COPYPOSTFIELDS, body.c_str());
    }
    return LibcurlFailure(kRefused, rc);
}

}  // namespace

RioTransfers::RioTransfers(const RioTarget* target)
    : target_(target),
      // A part given a sliver of the cap looks idle to the service, which drops it: under a low
      // cap fewer parts go at once, each at a pace the service keeps.
      in_flight_(PartsInFlightUnderCap(target->rate != nullptr ? target->rate->rate() : 0,
                                       target->parts_in_flight)) {
    // More handles than the budget could ever grant would only hold parts read ahead for nothing.
    if (target->budget != nullptr) in_flight_ = std::min(in_flight_, target->budget->limit());
}

RioTransfers::~RioTransfers() {
    if (target_->budget != nullptr) target_->budget->Unwatch(this);
    DropAll();
}

void RioTransfers::DropAll() {
    for (auto& slot : slots_) {
        if (slot->busy) (void)curl_multi_remove_handle(multi_.get(), slot->easy.get());
        slot->busy = false;
        if (pipeline_) pipeline_->Recycle(&slot->part);
        if (target_->rate != nullptr) target_->rate->Leave(slot.get());
    }
    GiveBackIdle();
}

int RioTransfers::Busy() const {
    int busy = 0;
    for (const auto& slot : slots_) busy += slot->busy ? 1 : 0;
    return busy;
}

bool RioTransfers::RoomForOneMore() {
    if (target_->budget == nullptr || Busy() < 1 + extra_connections_) return true;
    if (!target_->budget->TakeMore()) return false;
    ++extra_connections_;
    return true;
}

// A further connection goes back as soon as its request ends, so that an upload waiting for its
// first gets it before this one's next part does.
void RioTransfers::GiveBackIdle(bool unused) {
    if (target_->budget == nullptr) return;
    for (const int needed = std::max(Busy() - 1, 0); extra_connections_ > needed;
         --extra_connections_) {
        target_->budget->Give(unused);
    }
}

Result RioTransfers::Init() {
    if (zcurl::GlobalInit() != CURLE_OK) {
        return Failure(Qiniu_Err_Library, "libcurl failed to initialise");
    }
    multi_.reset(curl_multi_init());
    share_.reset(curl_share_init());
    // One thread drives every transfer, so the share needs no locks.
    if (!multi_ || !share_ ||
        curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) !=
            CURLSHE_OK ||
        curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK) {
        return Failure(Qiniu_Err_Library, "libcurl failed to set up transfers");
    }
    const PipelineSource source{target_->file, target_->path, target_->plan, target_->cancel};
    const int workers = PipelineWorkers(in_flight_);
    // One part ready while the next is made is enough to keep the handles fed; more would only
    // hold more 4 MiB parts in memory.
    const int ahead = std::min(workers + 1, 3);
    CURLM* multi = multi_.get();
    // A part made ready ends the loop's wait at once; should the wake fail, the loop looks again
    // within its polling interval anyway.
    pipeline_ = std::make_unique<PartPipeline>(source, workers, ahead,
                                               [multi] { (void)curl_multi_wakeup(multi); });
    // A connection given back by another upload ends the wait of a loop refused one; should the
    // wake fail, it looks again within its polling interval.
    if (target_->budget != nullptr) {
        target_->budget->Watch(this, [multi] { (void)curl_multi_wakeup(multi); });
    }
    return Result{};
}

RioTransfers::Slot* RioTransfers::FreeSlot() {
    for (auto& slot : slots_) {
        if (!slot->busy) return slot.get();
    }
    if (static_cast<int>(slots_.size()) >= in_flight_) return nullptr;
    auto slot = std::make_unique<Slot>();
    slot->target = target_;
    slot->loop = this;
    slot->exchange.activity = &last_activity_;
    slot->exchange.answer_s = target_->answer_s;
    slot->easy.reset(curl_easy_init());
    if (!slot->easy) return nullptr;
    slots_.push_back(std::move(slot));
    return slots_.back().get();
}

Result RioTransfers::Start(Slot* slot, const RioTask& task, bool* started) {
    *started = false;
    if (task.kind == RioKind::kPart) {
        ReadyPart part;
        std::string err;
        switch (pipeline_->Take(task.part, &part, &err)) {
            case PartPipeline::Taken::kReady:
                break;
            case PartPipeline::Taken::kNotYet:
                return Result{};
            case PartPipeline::Taken::kFailed:
                return err.empty() ? Failure(Qiniu_Err_Cancelled, "cancelled")
                                   : Failure(Qiniu_Err_LocalFile, err);
        }
        pipeline_->Recycle(&slot->part);
        slot->part = std::move(part);
        slot->range = RangeOfPart(target_->plan, task.part);
    }
    slot->task = task;
    Result result = Configure(slot, share_.get(), upload_id_, complete_body_);
    if (result.failed()) return result;
    result = LibcurlFailure("libcurl refused a transfer",
                            curl_multi_add_handle(multi_.get(), slot->easy.get()));
    if (result.failed()) return result;
    slot->busy = true;
    *started = true;
    return Result{};
}

Result RioTransfers::Ended(Slot* slot, CURLcode rc, RioListener* listener) {
    (void)curl_multi_remove_handle(multi_.get(), slot->easy.get());
    slot->busy = false;
    if (target_->rate != nullptr) target_->rate->Leave(slot);
    GiveBackIdle();
    const RioEnded ended{slot->task,        slot->easy.get(), rc,          slot->exchange,
                         slot->part.digest, slot->sent,       slot->range, last_activity_};
    RioNext next = listener->Ended(ended);
    // Sent or not, the part's memory goes back: a part sent again is read again.
    pipeline_->Recycle(&slot->part);
    if (next.again) pending_.push_front(*next.again);
    return next.stop;
}

std::int64_t RioTransfers::InFlight() const {
    // What libcurl has sent, not what it was handed: its buffers would make the first moments
    // look faster than the link.
    std::int64_t sent = 0;
    for (const auto& slot : slots_) {
        curl_off_t uploaded = 0;
        if (slot->busy && slot->task.kind == RioKind::kPart &&
            curl_easy_getinfo(slot->easy.get(), CURLINFO_SIZE_UPLOAD_T, &uploaded) == CURLE_OK) {
            sent += std::min<std::int64_t>(uploaded, slot->sent);
        }
    }
    return sent;
}

Result RioTransfers::Run(std::deque<RioTask> tasks, const std::string& upload_id,
                         const std::string& complete_body, RioListener* listener) {
    pending_ = std::move(tasks);
    upload_id_ = upload_id;
    complete_body_ = complete_body;
    last_activity_ = RioClock::now();
    std::deque<int> parts;
    for (const RioTask& task : pending_) {
        if (task.kind == RioKind::kPart) parts.push_back(task.part);
    }
    pipeline_->Want(parts);
    Result ended = RunLoop(listener);
    DropAll();
    pipeline_->Reset();
    return ended;
}

Result RioTransfers::RunLoop(RioListener* listener) {
    while (true) {
        if (Cancelled(target_->cancel)) return Failure(Qiniu_Err_Cancelled, "cancelled");
        // Start what may start: tasks in order, each once its pause is over.
        const RioClock::time_point now = RioClock::now();
        RioClock::time_point next_due = RioClock::time_point::max();
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->not_before > now) {
                if (it->not_before < next_due) next_due = it->not_before;
                ++it;
                continue;
            }
            Slot* slot = FreeSlot();
            if (slot == nullptr) {
                if (slots_.empty()) {
                    return Failure(Qiniu_Err_Library, "libcurl failed to make a transfer handle");
                }
                break;
            }
            // The budget wakes the loop when a connection comes free.
            if (!RoomForOneMore()) break;
            bool started = false;
            const Result result = Start(slot, *it, &started);
            // A connection taken for a part not read yet goes back until it is, without waking
            // the loops that watch the budget: this one among them would come straight back.
            if (!started) GiveBackIdle(/*unused=*/true);
            if (result.failed()) return result;
            // Parts go in order: one not read yet holds the others back, and the pipeline wakes
            // the loop once it is.
            if (!started) break;
            it = pending_.erase(it);
        }

        // The part paused for the rate whose turn has come goes on.
        if (const void* due =
                target_->rate ? target_->rate->Wake(RioClock::now(), this) : nullptr) {
            Result resumed = LibcurlFailure(
                "libcurl failed to resume a part",
                curl_easy_pause(static_cast<const Slot*>(due)->easy.get(), CURLPAUSE_CONT));
            if (resumed.failed()) return resumed;
        }
        int running = 0;
        if (Result performed =
                LibcurlFailure("libcurl failed", curl_multi_perform(multi_.get(), &running));
            performed.failed()) {
            return performed;
        }
        int left = 0;
        bool freed = false;
        while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            void* owner = nullptr;
            if (curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &owner) != CURLE_OK ||
                owner == nullptr) {
                return Failure(Qiniu_Err_Library, "libcurl lost track of a transfer");
            }
            if (Result ended = Ended(static_cast<Slot*>(owner), msg->data.result, listener);
                ended.failed()) {
                return ended;
            }
            freed = true;
        }
        listener->Moved(InFlight());

        const bool busy = Busy() > 0;
        if (!busy && pending_.empty()) return Result{};
        // A handle came free: its next part starts now, not after the wait below.
        if (freed) continue;

        int wait_ms = kPollMs;
        if (!busy && next_due != RioClock::time_point::max()) {
            auto until =
                std::chrono::duration_cast<std::chrono::milliseconds>(next_due - RioClock::now());
            if (until.count() < wait_ms)
                wait_ms = until.count() > 0 ? static_cast<int>(until.count()) : 0;
        }
        if (target_->rate != nullptr)
            wait_ms = target_->rate->WaitMs(RioClock::now(), wait_ms, this);
        if (Result polled = LibcurlFailure(
                "libcurl failed", curl_multi_poll(multi_.get(), nullptr, 0, wait_ms, nullptr));
            polled.failed()) {
            return polled;
        }
    }
}

}  // namespace qiniu
