// The files a walk has found and the uploading threads have not taken yet. Bounded, so that a
// walk of 100,000 files holds a few dozen at a time and memory does not grow with the folder.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

template <typename T>
class FileQueue {
public:
    explicit FileQueue(std::size_t capacity) : capacity_(capacity) {}

    // Waits while the queue is full; false, with the item dropped, once it is closed.
    bool Push(T item) {
        std::unique_lock<std::mutex> lock(mutex_);
        roomy_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
        if (closed_) return false;
        items_.push_back(std::move(item));
        filled_.notify_one();
        return true;
    }

    // The next item; nothing once the queue is closed and empty.
    std::optional<T> Pop() {
        std::unique_lock<std::mutex> lock(mutex_);
        filled_.wait(lock, [&] { return closed_ || !items_.empty(); });
        if (items_.empty()) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        roomy_.notify_one();
        return item;
    }

    // No more items come; those queued are still taken.
    void Close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        filled_.notify_all();
        roomy_.notify_all();
    }

    // Close, and forget what was queued: a cancelled command starts nothing more.
    void Drop() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        items_.clear();
        filled_.notify_all();
        roomy_.notify_all();
    }

private:
    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable filled_;
    std::condition_variable roomy_;
    std::deque<T> items_;
    bool closed_ = false;
};
