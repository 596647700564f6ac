// The HTTP servers' workers: one per request being served, up to a cap. The library's fixed pool
// let a few slow clients hold every worker while the others waited unserved; here a connection
// whose request head is in (lobby.h) gets a worker of its own as long as fewer than `max_workers`
// are busy, and only beyond that waits for one to come free.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sandbox {

class WorkerPool : public httplib::TaskQueue {
public:
    explicit WorkerPool(std::size_t max_workers) : max_workers_(max_workers) {}
    ~WorkerPool() override;  // shuts down when the library did not

    void enqueue(std::function<void()> fn) override;
    // Lets the workers finish what is queued and waits for them; a job queued later is dropped.
    void shutdown() override;

private:
    void Work();

    const std::size_t max_workers_;
    std::mutex mutex_;  // guards what follows
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> workers_;
    std::size_t idle_ = 0;
    bool shutdown_ = false;
};

}  // namespace sandbox
