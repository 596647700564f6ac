// The storage service's content hash ("etag") of a byte stream, computed as the bytes go by so
// that a file of any size is hashed in constant memory.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace qiniu {

class Etag {
public:
    Etag();
    ~Etag();
    Etag(const Etag&) = delete;
    Etag& operator=(const Etag&) = delete;

    // Forgets every byte given so far, as for a new stream.
    void Reset();
    void Update(const void* data, std::size_t size);
    // The etag of the bytes given since construction or the last Reset, in URL-safe Base64 (28
    // characters). False when the digest library failed at any point. Afterwards the object
    // takes no more bytes until Reset.
    bool Final(std::string* etag);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qiniu
