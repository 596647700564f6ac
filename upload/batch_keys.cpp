/*
 * Joins prefix and name into object keys, and spots repeated keys through a set of shortened
 * digests.
 */
#include "upload/batch_keys.h"

#include <cstring>

#include "platform/qiniu/digest.h"

std::string BatchKey(std::string_view prefix, std::string_view name) {
    std::string key(prefix);
    key += name;
    return key;
}

bool KeysTaken::Take(std::string_view key) {
    std::string bytes;
    if (!qiniu::DigestOf(qiniu::DigestKind::kSha256, key, &bytes)) return false;
    Digest digest{};
    // Keeps the first 16 of the 32 SHA-256 bytes.
    std::memcpy(digest.data(), bytes.data(), sizeof digest);
    return digests_.insert(digest).second;
}
