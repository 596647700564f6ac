// Connections to storage, and a cap on the rate, that several uploads share, each on a thread of
// its own: the budget behind Qiniu_Budget. An upload takes its first connection by waiting in
// line (first come, first served) and holds it for its run; a resumable upload takes further
// connections for parts in parallel only when they are free at that moment and no upload waits
// for its first, so a small file is not starved by a large one and no two uploads ever hold some
// connections while waiting for more.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/qiniu/qiniu.h"
#include "platform/qiniu/rate_limit.h"

struct _Qiniu_Budget {
public:
    // connections 1..QINIU_RIO_MAX_PARTS_IN_FLIGHT, bytes_per_second >= 0 (0: no cap).
    _Qiniu_Budget(int connections, std::int64_t bytes_per_second);
    _Qiniu_Budget(const _Qiniu_Budget&) = delete;
    _Qiniu_Budget& operator=(const _Qiniu_Budget&) = delete;

    // Connections that may be in use at once: those asked for, fewer under a cap that would
    // leave each less than kLeastPartRate (PartsInFlightUnderCap).
    int limit() const { return limit_; }
    // The cap every upload of the budget draws on; null: none.
    qiniu::RateLimit* rate() { return rate_.get(); }

    // Waits in line for an upload's first connection: true once it is held, false when *cancel
    // was set first (looked at every 100 ms).
    bool TakeFirst(const std::atomic<int>* cancel);
    // A further connection, only when one is free now and no upload waits for its first.
    bool TakeMore();
    // Gives a connection back; waiters learn of it, and watching transfer loops too unless the
    // connection was taken a moment ago and not used (its part was not read yet, `unused`): the
    // loop that gave it back would only be brought back to take it again, and would wake the
    // others to no end.
    void Give(bool unused = false);
    // Uploads waiting in line for their first connection now; for tests, which have no other
    // way to see that a thread is in line.
    int Waiting();

    // While watched, wake is called (on any thread) whenever a connection comes free, so that a
    // transfer loop refused one need not poll for it. Unwatch before what wake uses goes.
    void Watch(const void* who, std::function<void()> wake);
    void Unwatch(const void* who);

private:
    void WakeWatchersLocked();

    const int limit_;
    std::unique_ptr<qiniu::RateLimit> rate_;
    std::mutex lock_;
    std::condition_variable freed_;
    int in_use_ = 0;
    std::uint64_t next_ticket_ = 0;
    std::deque<std::uint64_t> line_;  // tickets of uploads waiting for their first, in order
    std::map<const void*, std::function<void()>> watchers_;
};

namespace qiniu {

// One connection of a budget, held until destruction; nothing without a budget.
class BudgetHold {
public:
    BudgetHold() = default;
    ~BudgetHold() { Release(); }
    BudgetHold(const BudgetHold&) = delete;
    BudgetHold& operator=(const BudgetHold&) = delete;

    // Waits for the budget's connection (none needed without one): false when cancelled first.
    bool Take(Qiniu_Budget* budget, const std::atomic<int>* cancel);
    void Release();

private:
    Qiniu_Budget* budget_ = nullptr;
};

}  // namespace qiniu
