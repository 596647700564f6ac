// The digests of one part of a multipart upload, taken by reading the part before it is sent:
// its Content-MD5 goes in a header, so it must be known before the first byte of the body.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/os/os.h"

namespace qiniu {

struct PartDigest {
    std::string md5;   // lower-case hex
    std::string sha1;  // lower-case hex; only when asked for (a part that is one etag block)
};

// Reads length bytes of the file from offset. False with a message (for the file at path) when the
// file cannot be read or ends early; false with an empty message when *cancel became non-zero
// on the way.
bool DigestFileRange(const os::File& file, const char* path, std::int64_t offset, std::int64_t length,
                     bool with_sha1, const std::atomic<int>* cancel, PartDigest* digest,
                     std::string* err);

// The etag of a file whose 4 MiB blocks have these SHA-1 digests (lower-case hex, in order; an
// empty file has the one digest of no bytes). False when a digest is malformed or OpenSSL fails.
// Lower-case hexadecimal of the bytes, as digests are written in requests and records.
std::string LowerHex(const unsigned char* bytes, std::size_t size);

bool EtagOfBlocks(const std::vector<std::string>& block_sha1, std::string* etag);

}  // namespace qiniu
