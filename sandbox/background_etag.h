// An etag computed on a helper thread, so that a form upload's reading and writing run on one
// core and its hashing (SHA-1, the larger cost) on another: Update copies the bytes into a short
// queue and returns at once unless the queue is full.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sandbox/etag.h"

namespace sandbox {

class BackgroundEtag {
public:
    BackgroundEtag();
    ~BackgroundEtag();
    BackgroundEtag(const BackgroundEtag&) = delete;
    BackgroundEtag& operator=(const BackgroundEtag&) = delete;

    void Update(const void* data, std::size_t size);
    // As Etag::Final, once every byte given is hashed. Call once.
    std::string Final();

private:
    void Hand(std::string chunk);  // queues a full chunk
    void Run();
    void Finish();

    Etag etag_;  // used by the helper thread only until Finish
    std::string filling_;
    std::mutex mutex_;  // guards what follows
    std::condition_variable changed_;
    std::deque<std::string> queued_;
    std::vector<std::string> spare_;  // emptied chunks, kept for reuse
    bool ended_ = false;
    std::thread helper_;
};

}  // namespace sandbox
