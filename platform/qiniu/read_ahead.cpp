#include "platform/qiniu/read_ahead.h"

#include <algorithm>
#include <cstring>

#include "platform/qiniu/local_file.h"

namespace qiniu {

ReadAhead::ReadAhead(const ReadAheadSource& source, std::size_t piece_bytes, int pieces)
    : source_(source), piece_bytes_(std::max<std::size_t>(piece_bytes, 1)) {
    // The memory is taken when the first byte is wanted: a transfer that fails to connect costs
    // none of it.
    spare_.resize(static_cast<std::size_t>(std::max(pieces, 1)));
}

ReadAhead::~ReadAhead() { Stop(); }

void ReadAhead::Stop() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (reader_.joinable()) reader_.join();
    stopping_ = false;
    started_ = false;
}

void ReadAhead::Read() {
    const std::int64_t size = source_.opened.size;
    std::int64_t at = 0;
    while (at < size) {
        std::unique_ptr<char[]> bytes;
        {
            std::unique_lock<std::mutex> hold(lock_);
            changed_.wait(hold, [&] { return stopping_ || !spare_.empty(); });
            if (stopping_) return;
            bytes = std::move(spare_.back());
            spare_.pop_back();
        }
        if (!bytes) bytes.reset(new char[piece_bytes_]);
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::int64_t>(size - at, piece_bytes_));
        std::string err;
        std::int64_t n = ReadFileAt(*source_.file, source_.path, bytes.get(), want, at, &err);
        if (n == 0) err = LocalFileError(source_.path, "it became shorter while it was being sent");
        // The last piece waits until the file is seen to end where it said: a file that reads on
        // (one that grows, or one under /proc that states no size) is not sent in part.
        bool ok = n > 0 &&
                  (at + n < size || ExpectEndOfFile(*source_.file, source_.path, source_.opened,
                                                    &err));
        if (ok) etag_.Update(bytes.get(), static_cast<std::size_t>(n));
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (ok) {
                filled_.push_back(Piece{std::move(bytes), static_cast<std::size_t>(n)});
            } else {
                spare_.push_back(std::move(bytes));
                failed_ = true;
                failure_ = err;
            }
        }
        changed_.notify_all();
        if (!ok) return;
        at += n;
    }
}

std::int64_t ReadAhead::Take(char* buffer, std::size_t want, std::string* err) {
    if (taken_ >= source_.opened.size || want == 0) return 0;
    if (!started_) {
        started_ = true;
        reader_ = std::thread(&ReadAhead::Read, this);
    }
    // The call fills the buffer from every piece that is ready, and waits only when it has nothing
    // to give. Copies run outside the lock: the reader only ever adds pieces at the back, and a
    // deque's elements stay where they are when it grows there.
    std::size_t copied = 0;
    while (copied < want) {
        Piece* front = nullptr;
        {
            std::unique_lock<std::mutex> hold(lock_);
            if (copied == 0) changed_.wait(hold, [&] { return !filled_.empty() || failed_; });
            if (filled_.empty()) {
                if (copied > 0) break;  // the failure is told on the next call
                *err = failure_;
                return -1;
            }
            front = &filled_.front();
        }
        const std::size_t n = std::min(want - copied, front->length - taken_in_front_);
        std::memcpy(buffer + copied, front->bytes.get() + taken_in_front_, n);
        copied += n;
        taken_in_front_ += n;
        if (taken_in_front_ == front->length) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                spare_.push_back(std::move(front->bytes));
                filled_.pop_front();
            }
            taken_in_front_ = 0;
            changed_.notify_all();
        }
    }
    taken_ += static_cast<std::int64_t>(copied);
    return static_cast<std::int64_t>(copied);
}

void ReadAhead::Rewind() {
    Stop();
    for (Piece& piece : filled_) spare_.push_back(std::move(piece.bytes));
    filled_.clear();
    taken_in_front_ = 0;
    taken_ = 0;
    failed_ = false;
    failure_.clear();
    etag_.Reset();
}

bool ReadAhead::Final(std::string* etag) {
    if (taken_ != source_.opened.size) return false;
    // Every byte taken was read and hashed before it was handed over; the reader has ended or is
    // about to, with nothing left to read.
    Stop();
    return etag_.Final(etag);
}

}  // namespace qiniu
