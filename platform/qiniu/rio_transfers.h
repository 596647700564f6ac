// The requests of a multipart upload in flight together: one libcurl multi handle driven by the
// calling thread, a fixed set of easy handles reused from request to request (so their
// connections and TLS sessions are too), a CURLSH sharing TLS sessions and DNS between them, and
// the parts read and hashed ahead on other threads (part_pipeline.h). What the requests mean, and
// what follows each, is the upload's to decide (rio_put_file.cpp).
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/curl/curl_common.h"
#include "platform/os/os.h"
#include "platform/qiniu/exchange.h"
#include "platform/qiniu/part_digest.h"
#include "platform/qiniu/part_pipeline.h"
#include "platform/qiniu/result.h"
#include "platform/qiniu/rio_plan.h"

struct _Qiniu_Budget;

namespace qiniu {

class RateLimit;

using RioClock = std::chrono::steady_clock;

enum class RioKind { kInitiate, kPart, kComplete };

// One request to make, and how often it was tried before.
struct RioTask {
    RioKind kind = RioKind::kPart;
    int part = 0;  // the part's number, for kPart
    int tries = 0;
    RioClock::time_point not_before{};
};

// What every request of one upload is made from.
struct RioTarget {
    const os::File* file = nullptr;
    const char* path = nullptr;
    PartPlan plan;
    std::string uploads_url;
    std::string authorization;  // "Authorization: UpToken ..."; never shown anywhere
    std::string ca_file;
    long stall_s = 0;
    long answer_s = 0;
    int parts_in_flight = 1;  // asked for: fewer go under a low cap (PartsInFlightUnderCap)
    const std::atomic<int>* cancel = nullptr;
    RateLimit* rate = nullptr;  // the cap the parts in flight share; null: none
    // Connections shared with other uploads; null: none. The caller holds one for the whole run
    // (BudgetHold); any further part in flight takes one of its own, when free at that moment.
    _Qiniu_Budget* budget = nullptr;
};

// A request that ended, for the upload to judge.
struct RioEnded {
    const RioTask& task;
    CURL* easy;
    CURLcode rc;
    Exchange& exchange;
    const PartDigest& digest;            // of the part sent, for kPart
    std::int64_t sent;                   // bytes of the part handed to libcurl
    PartRange range;                     // of the part, for kPart
    RioClock::time_point last_activity;  // when a byte last moved on any transfer
};

// What the upload answers for each request that ended.
struct RioNext {
    Result stop;                   // a failure ends the run with it
    std::optional<RioTask> again;  // send again, not before again->not_before
};

class RioListener {
public:
    virtual RioNext Ended(const RioEnded& ended) = 0;
    // Now and then, with the bytes of parts in flight that libcurl has sent so far.
    virtual void Moved(std::int64_t in_flight) = 0;

protected:
    ~RioListener() = default;
};

class RioTransfers {
public:
    explicit RioTransfers(const RioTarget* target);
    ~RioTransfers();
    RioTransfers(const RioTransfers&) = delete;
    RioTransfers& operator=(const RioTransfers&) = delete;

    // The multi handle and the share; a failure when libcurl cannot make them.
    Result Init();

    // Runs the tasks in order (each once its pause is over, at most parts_in_flight at a time, or
    // fewer under a low cap: PartsInFlightUnderCap, or under a budget: one on the connection the
    // caller holds, and one more on each further connection free when it is due)
    // against upload_id, with complete_body as the completion's body. Code 0 when every request
    // ended and the listener went on; else the failure that stopped the run (requests in flight
    // are abandoned).
    Result Run(std::deque<RioTask> tasks, const std::string& upload_id,
               const std::string& complete_body, RioListener* listener);

    struct Slot;

private:
    Result RunLoop(RioListener* listener);
    Slot* FreeSlot();
    // Starts the task on the slot; *started stays false while its part is not read yet.
    Result Start(Slot* slot, const RioTask& task, bool* started);
    Result Ended(Slot* slot, CURLcode rc, RioListener* listener);
    std::int64_t InFlight() const;
    int Busy() const;
    // A connection of the budget for one more request beside those in flight: true without a
    // budget, or when one is held for it or free now.
    bool RoomForOneMore();
    // Gives back the connections of the budget that no request uses; unused: ones taken a moment
    // ago for a part not read yet, given back without waking the loops that watch the budget.
    void GiveBackIdle(bool unused = false);
    void DropAll();

    const RioTarget* target_;
    int in_flight_;  // parts sent at once
    zcurl::MultiPtr multi_;
    zcurl::SharePtr share_;
    std::vector<std::unique_ptr<Slot>> slots_;  // before multi_ and share_ in destruction
    // Its threads wake multi_, so it goes before it.
    std::unique_ptr<PartPipeline> pipeline_;
    int extra_connections_ = 0;  // of the budget, beside the caller's
    std::deque<RioTask> pending_;
    std::string upload_id_;
    std::string complete_body_;
    RioClock::time_point last_activity_ = RioClock::now();
};

}  // namespace qiniu
