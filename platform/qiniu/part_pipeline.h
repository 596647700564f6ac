// The parts of a multipart upload made ready ahead of their sending, on threads of their own: a
// part is read and its digest taken there, so that the thread driving the transfers never stops
// to hash, and on a machine with cores to spare the upload is bound by the link. A part of one
// etag block (4 MiB) is read once, into memory, and sent from there; a larger part is hashed
// from the file and later streams from it again, since holding it could take a gigabyte.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/os.h"
#include "platform/qiniu/part_digest.h"
#include "platform/qiniu/rio_plan.h"

namespace qiniu {

struct ReadyPart {
    int number = 0;
    PartDigest digest;
    // The part's bytes when held in memory (range.length of them); null: it streams from the file.
    std::unique_ptr<char[]> bytes;
};

struct PipelineSource {
    const os::File* file = nullptr;
    const char* path = nullptr;
    PartPlan plan;
    const std::atomic<int>* cancel = nullptr;
};

class PartPipeline {
public:
    // Parts are made ready by `workers` threads, at most `ahead` of them waiting or being made at
    // a time (each held part takes its size in memory). wake is called on a worker thread after
    // each part is ready, or when one cannot be.
    PartPipeline(const PipelineSource& source, int workers, int ahead, std::function<void()> wake);
    ~PartPipeline();
    PartPipeline(const PartPipeline&) = delete;
    PartPipeline& operator=(const PartPipeline&) = delete;

    // The parts to make ready, in the order they will be taken; replaces the earlier order.
    void Want(const std::deque<int>& parts);

    enum class Taken { kReady, kNotYet, kFailed };
    // kReady: *part holds the part. kNotYet: it is made next; wake will be called. kFailed: a
    // part could not be read; *err says why (empty: cancelled).
    Taken Take(int number, ReadyPart* part, std::string* err);

    // Hands a held part's memory back for the next part, once it is sent.
    void Recycle(ReadyPart* part);

    // Forgets every part wanted or ready, and any failure: for a new run.
    void Reset();

private:
    void Work();
    bool Making(int number) const;
    bool Make(int number, ReadyPart* part, std::string* err);

    const PipelineSource source_;
    const PartCheck check_;
    const bool held_;
    const int ahead_;
    const std::function<void()> wake_;

    std::mutex lock_;
    std::condition_variable more_;
    std::deque<int> wanted_;
    std::map<int, ReadyPart> ready_;
    std::vector<int> making_;  // parts being made now
    int urgent_ = 0;           // a part taken before it was ready; 0: none
    bool failed_ = false;
    std::string failure_;
    bool stopping_ = false;
    std::vector<std::unique_ptr<char[]>> spare_;
    std::vector<std::thread> threads_;
};

// Threads for hashing on this machine: the cores beside the one that drives the transfers, at
// least one and no more than the parts in flight.
int PipelineWorkers(int parts_in_flight);

}  // namespace qiniu
