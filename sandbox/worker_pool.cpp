#include "sandbox/worker_pool.h"

namespace sandbox {

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::enqueue(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A worker made now would never be joined; the job is dropped (its connection closed).
    if (shutdown_) return;
    jobs_.push_back(std::move(fn));
    // Workers stay once made (idle ones wait here), so their number is the peak of busy ones.
    if (idle_ < jobs_.size() && workers_.size() < max_workers_) {
        workers_.emplace_back([this] { Work(); });
    } else {
        wake_.notify_one();
    }
}

void WorkerPool::shutdown() {
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shutdown_ = true;
        workers.swap(workers_);
    }
    wake_.notify_all();
    for (std::thread& t : workers) t.join();
}

void WorkerPool::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        ++idle_;
        wake_.wait(lock, [this] { return shutdown_ || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty()) return;  // shut down and nothing left to do
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

}  // namespace sandbox
