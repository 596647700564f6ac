// What the endpoints remember of the requests they received, for tests to look at. The newest
// entries are kept, bounded in number and in bytes, so that a flood of requests (large headers
// included) cannot grow the sandbox without end. Not locked: its owner's mutex guards it.
#pragma once

#include <cstddef>
#include <deque>
#include <vector>

#include "sandbox/sandbox.h"

namespace sandbox {

// Roughly the heap an entry holds: its text and a little for each string and map node.
std::size_t Footprint(const SeenRequest& seen);
std::size_t Footprint(const SeenUpload& seen);
std::size_t Footprint(const SeenMultipart& seen);

template <typename Entry>
class RequestLog {
public:
    RequestLog(std::size_t max_entries, std::size_t max_bytes)
        : max_entries_(max_entries), max_bytes_(max_bytes) {}

    // Keeps the entry, forgetting the oldest ones as needed; the newest is kept even when it
    // alone is over the bound (the endpoints cap what one entry holds).
    void Add(Entry entry) {
        const std::size_t size = Footprint(entry);
        while (!entries_.empty() &&
               (entries_.size() >= max_entries_ || bytes_ + size > max_bytes_)) {
            bytes_ -= Footprint(entries_.front());
            entries_.pop_front();
        }
        bytes_ += size;
        entries_.push_back(std::move(entry));
    }

    std::vector<Entry> Entries() const { return {entries_.begin(), entries_.end()}; }
    std::size_t bytes() const { return bytes_; }

private:
    const std::size_t max_entries_;
    const std::size_t max_bytes_;
    std::deque<Entry> entries_;
    std::size_t bytes_ = 0;
};

}  // namespace sandbox
