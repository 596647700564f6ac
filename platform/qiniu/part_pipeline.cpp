#include "platform/qiniu/part_pipeline.h"

#include <algorithm>

#include "platform/qiniu/local_file.h"

namespace qiniu {

int PipelineWorkers(int parts_in_flight) {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores - 1, 1, std::max(1, std::min(parts_in_flight, 4)));
}

PartPipeline::PartPipeline(const PipelineSource& source, int workers, int ahead,
                           std::function<void()> wake)
    : source_(source),
      check_(CheckOfPlan(source.plan)),
      held_(source.plan.part_size == kPartStep),
      ahead_(std::max(1, ahead)),
      wake_(std::move(wake)) {
    for (int i = 0; i < std::max(1, workers); ++i) threads_.emplace_back([this] { Work(); });
}

PartPipeline::~PartPipeline() {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    more_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void PartPipeline::Want(const std::deque<int>& parts) {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        wanted_.clear();
        for (int n : parts) {
            if (ready_.count(n) == 0 && !Making(n)) wanted_.push_back(n);
        }
    }
    more_.notify_all();
}

PartPipeline::Taken PartPipeline::Take(int number, ReadyPart* part, std::string* err) {
    std::unique_lock<std::mutex> hold(lock_);
    if (failed_) {
        *err = failure_;
        return Taken::kFailed;
    }
    auto it = ready_.find(number);
    if (it != ready_.end()) {
        *part = std::move(it->second);
        ready_.erase(it);
        hold.unlock();
        more_.notify_all();
        return Taken::kReady;
    }
    if (Making(number)) return Taken::kNotYet;
    // A part sent again, or taken out of the order wanted, goes first, and is made even when the
    // parts ready ahead fill the pipeline: they may be waiting for this one to go.
    auto queued = std::find(wanted_.begin(), wanted_.end(), number);
    if (queued != wanted_.end()) wanted_.erase(queued);
    wanted_.push_front(number);
    urgent_ = number;
    hold.unlock();
    more_.notify_all();
    return Taken::kNotYet;
}

void PartPipeline::Recycle(ReadyPart* part) {
    if (!part->bytes) return;
    const std::lock_guard<std::mutex> hold(lock_);
    spare_.push_back(std::move(part->bytes));
}

void PartPipeline::Reset() {
    std::unique_lock<std::mutex> hold(lock_);
    wanted_.clear();
    // A part being made lands in ready_ when it is done; waiting for it keeps the next run's
    // parts from meeting a stale one.
    more_.wait(hold, [this] { return making_.empty(); });
    for (auto& [number, part] : ready_) {
        if (part.bytes) spare_.push_back(std::move(part.bytes));
    }
    ready_.clear();
    urgent_ = 0;
    failed_ = false;
    failure_.clear();
}

bool PartPipeline::Making(int number) const {
    return std::find(making_.begin(), making_.end(), number) != making_.end();
}

void PartPipeline::Work() {
    std::unique_lock<std::mutex> hold(lock_);
    while (true) {
        more_.wait(hold, [this] {
            return stopping_ ||
                   (!failed_ && !wanted_.empty() &&
                    (ready_.size() + making_.size() < static_cast<std::size_t>(ahead_) ||
                     wanted_.front() == urgent_));
        });
        if (stopping_) return;
        const int number = wanted_.front();
        wanted_.pop_front();
        making_.push_back(number);
        if (number == urgent_) urgent_ = 0;
        ReadyPart part;
        part.number = number;
        if (held_ && !spare_.empty()) {
            part.bytes = std::move(spare_.back());
            spare_.pop_back();
        }
        hold.unlock();
        std::string err;
        const bool made = Make(number, &part, &err);
        hold.lock();
        making_.erase(std::find(making_.begin(), making_.end(), number));
        if (made) {
            ready_[number] = std::move(part);
        } else if (!failed_) {
            failed_ = true;
            failure_ = err;
        }
        more_.notify_all();
        hold.unlock();
        wake_();
        hold.lock();
    }
}

bool PartPipeline::Make(int number, ReadyPart* part, std::string* err) {
    const PartRange range = RangeOfPart(source_.plan, number);
    if (!held_) {
        return DigestFileRange(*source_.file, source_.path, range.offset, range.length, check_,
                               source_.cancel, &part->digest, err);
    }
    if (!part->bytes) part->bytes.reset(new char[kPartStep]);
    return ReadAndDigestFileRange(*source_.file, source_.path, range.offset, range.length, check_,
                                  source_.cancel, part->bytes.get(), &part->digest, err);
}

}  // namespace qiniu
