#include "upload/batch_keys.h"

#include "platform/qiniu/digest.h"

std::string BatchKey(std::string_view prefix, std::string_view name) {
    std::string key(prefix);
    key += name;
    return key;
}

bool KeysTaken::Take(std::string_view key) {
    std::string digest;
    if (!qiniu::DigestOf(qiniu::DigestKind::kSha256, key, &digest)) return false;
    digest.resize(16);
    return digests_.insert(std::move(digest)).second;
}
