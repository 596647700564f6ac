// The digest each part of a multipart upload carries, and the object's etag made from them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/os.h"
#include "platform/qiniu/rio_plan.h"

namespace qiniu {

// Parts of 4 MiB are each one block of the etag: their SHA-1s make the object's hash, which the
// completion's answer is checked against, so every byte stored is checked once, end to end, and
// an MD5 of each part would check nothing more. Larger parts (files above about 39 GiB) leave the
// object's hash unchecked, so each carries its MD5 as Content-MD5 for the service to check.
enum class PartCheck { kSha1, kMd5 };

PartCheck CheckOfPlan(const PartPlan& plan);

// Lower-case hex; only the one the part's check asks for, the other empty.
struct PartDigest {
    std::string md5;
    std::string sha1;
};

// Reads length bytes of the file from offset. False with a message (for the file at path) when the
// file cannot be read or ends early; false with an empty message when *cancel became non-zero
// on the way.
bool DigestFileRange(const os::File& file, const char* path, std::int64_t offset, std::int64_t length,
                     PartCheck check, const std::atomic<int>* cancel, PartDigest* digest,
                     std::string* err);

// The same, keeping the bytes read in `into` (length bytes): each piece is hashed as soon as it is
// read, while it is still in the processor's cache, instead of in a second pass over the whole
// part once it has left it.
bool ReadAndDigestFileRange(const os::File& file, const char* path, std::int64_t offset,
                            std::int64_t length, PartCheck check, const std::atomic<int>* cancel,
                            char* into, PartDigest* digest, std::string* err);

// The digest of a part held in memory; false when the digest library fails.
bool DigestPart(std::string_view bytes, PartCheck check, PartDigest* digest);

// The etag of a file whose 4 MiB blocks have these SHA-1 digests (lower-case hex, in order; an
// empty file has the one digest of no bytes). False when a digest is malformed or the library
// fails.
bool EtagOfBlocks(const std::vector<std::string>& block_sha1, std::string* etag);

}  // namespace qiniu
