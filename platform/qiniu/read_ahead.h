// A local file read in order on a thread of its own, a few pieces ahead of the one taking its
// bytes, and hashed there: the thread that feeds the transfer only copies, so that hashing and
// sending share the machine's cores instead of taking turns on one. Each byte of the file is read
// from disk once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/os.h"
#include "platform/qiniu/etag.h"

namespace qiniu {

struct ReadAheadSource {
    const os::File* file = nullptr;
    const char* path = nullptr;  // for messages
    os::FileStamp opened;        // the file's size and time when it was opened; size is sent
};

class ReadAhead {
public:
    // At most `pieces` pieces of `piece_bytes` are read ahead of the taker.
    ReadAhead(const ReadAheadSource& source, std::size_t piece_bytes, int pieces);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Copies the file's next bytes, up to `want` of them, into buffer: the count, 0 once every
    // byte of the stated size has been taken, or -1 with *err naming the file and why. The last
    // bytes come only once the file is seen to end where it said (see ExpectEndOfFile).
    std::int64_t Take(char* buffer, std::size_t want, std::string* err);

    // Starts over from the file's first byte, and the hash with it.
    void Rewind();

    // The etag of the bytes taken, once every byte has been; false when the digest failed or the
    // bytes are not all taken.
    bool Final(std::string* etag);

private:
    struct Piece {
        std::unique_ptr<char[]> bytes;
        std::size_t length = 0;
    };

    void Read();
    void Stop();

    const ReadAheadSource source_;
    const std::size_t piece_bytes_;

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<char[]>> spare_;
    std::deque<Piece> filled_;
    std::size_t taken_in_front_ = 0;  // bytes of filled_.front() already taken
    std::int64_t taken_ = 0;          // bytes taken since the start
    bool failed_ = false;             // the reader stopped on a failure, after the pieces filled
    std::string failure_;
    bool stopping_ = false;
    bool started_ = false;
    Etag etag_;  // the reader's alone while it runs
    std::thread reader_;
};

}  // namespace qiniu
