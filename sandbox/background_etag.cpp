#include "sandbox/background_etag.h"

#include <algorithm>
#include <utility>

namespace sandbox {
namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kMaxQueued = 4;  // with the one filling and the one hashed: 6 MiB at most

}  // namespace

BackgroundEtag::BackgroundEtag() : helper_([this] { Run(); }) { filling_.reserve(kChunk); }

BackgroundEtag::~BackgroundEtag() { Finish(); }

void BackgroundEtag::Update(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const std::size_t n = std::min(size, kChunk - filling_.size());
        filling_.append(p, n);
        p += n;
        size -= n;
        if (filling_.size() == kChunk) {
            std::string next;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!spare_.empty()) {
                    next = std::move(spare_.back());
                    spare_.pop_back();
                }
            }
            next.clear();
            next.reserve(kChunk);
            Hand(std::exchange(filling_, std::move(next)));
        }
    }
}

void BackgroundEtag::Hand(std::string chunk) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queued_.size() < kMaxQueued; });
    queued_.push_back(std::move(chunk));
    changed_.notify_all();
}

void BackgroundEtag::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return ended_ || !queued_.empty(); });
        if (queued_.empty()) return;  // ended and nothing left
        std::string chunk = std::move(queued_.front());
        queued_.pop_front();
        changed_.notify_all();
        lock.unlock();
        etag_.Update(chunk.data(), chunk.size());
        lock.lock();
        spare_.push_back(std::move(chunk));
    }
}

void BackgroundEtag::Finish() {
    if (!helper_.joinable()) return;
    if (!filling_.empty()) Hand(std::move(filling_));
    filling_.clear();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
    helper_.join();
}

std::string BackgroundEtag::Final() {
    Finish();
    return etag_.Final();
}

}  // namespace sandbox
