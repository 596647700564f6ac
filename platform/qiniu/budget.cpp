/*
 * Shares a fixed number of connections between threads, with one mutex guarding the count in use,
 * the line of tickets and the watchers. TakeFirst sleeps until its ticket is in front and the
 * count is below the limit, while TakeMore answers at once. Give wakes the sleepers and, unless
 * told the connection went unused, the watchers. BudgetHold pairs a TakeFirst with its Give.
 */
#include "platform/qiniu/budget.h"

#include <algorithm>
#include <chrono>
#include <new>

namespace {

// How often a wait for a connection looks at the cancel flag.
constexpr std::chrono::milliseconds kCancelLook(100);

}  // namespace

_Qiniu_Budget::_Qiniu_Budget(int connections, std::int64_t bytes_per_second)
    : limit_(qiniu::PartsInFlightUnderCap(bytes_per_second, connections)) {
    if (bytes_per_second > 0) {
        rate_ =
            std::make_unique<qiniu::RateLimit>(bytes_per_second, qiniu::RateLimit::Clock::now());
    }
}

bool _Qiniu_Budget::TakeFirst(const std::atomic<int>* cancel) {
    std::unique_lock<std::mutex> hold(lock_);
    const std::uint64_t ticket = next_ticket_++;
    line_.push_back(ticket);
    while (!(line_.front() == ticket && in_use_ < limit_)) {
        if (cancel != nullptr && cancel->load() != 0) {
            // The ticket may be anywhere in line; left there, it would block all behind it once in
            // front.
            line_.erase(std::find(line_.begin(), line_.end(), ticket));
            // The one behind may be free to go now.
            hold.unlock();
            freed_.notify_all();
            return false;
        }
        freed_.wait_for(hold, kCancelLook);
    }
    line_.pop_front();
    ++in_use_;
    const bool room = in_use_ < limit_;
    // Loops refused a further part only because someone was in line may take one now.
    if (room && line_.empty()) WakeWatchersLocked();
    // With two connections free and tickets 5 and 6 waiting, 6 may wake first and sleep again; 5
    // wakes it on leaving the line.
    const bool more = room && !line_.empty();
    hold.unlock();
    if (more) freed_.notify_all();
    return true;
}

bool _Qiniu_Budget::TakeMore() {
    const std::lock_guard<std::mutex> hold(lock_);
    if (in_use_ >= limit_ || !line_.empty()) return false;
    ++in_use_;
    return true;
}

void _Qiniu_Budget::Give(bool unused) {
    const std::lock_guard<std::mutex> hold(lock_);
    --in_use_;
    // Only the front ticket may go, and waking a single thread could pick another.
    freed_.notify_all();
    if (!unused) WakeWatchersLocked();
}

// Under the lock, so that no watcher goes between being found and being woken.
void _Qiniu_Budget::WakeWatchersLocked() {
    // wake runs with lock_ held, so it must not call back into this budget: that would deadlock.
    for (const auto& [who, wake] : watchers_) wake();
}

int _Qiniu_Budget::Waiting() {
    const std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int>(line_.size());
}

void _Qiniu_Budget::Watch(const void* who, std::function<void()> wake) {
    const std::lock_guard<std::mutex> hold(lock_);
    watchers_[who] = std::move(wake);
}

void _Qiniu_Budget::Unwatch(const void* who) {
    const std::lock_guard<std::mutex> hold(lock_);
    watchers_.erase(who);
}

namespace qiniu {

bool BudgetHold::Take(Qiniu_Budget* budget, const std::atomic<int>* cancel) {
    // Keeping the old connection while in line would, with a limit of 1, mean waiting for itself.
    Release();
    if (budget == nullptr) return true;
    if (!budget->TakeFirst(cancel)) return false;
    budget_ = budget;
    return true;
}

void BudgetHold::Release() {
    if (budget_ != nullptr) budget_->Give();
    budget_ = nullptr;
}

}  // namespace qiniu

extern "C" Qiniu_Budget* Qiniu_Budget_New(int connections, int64_t bytesPerSecond) {
    if (connections < 1 || connections > QINIU_RIO_MAX_PARTS_IN_FLIGHT || bytesPerSecond < 0) {
        return nullptr;
    }
    try {
        return new Qiniu_Budget(connections, bytesPerSecond);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

extern "C" void Qiniu_Budget_Free(Qiniu_Budget* budget) { delete budget; }
