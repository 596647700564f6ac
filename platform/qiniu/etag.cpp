#include "platform/qiniu/etag.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/qiniu/digest.h"
#include "platform/qiniu/url_safe_base64.h"

namespace qiniu {

namespace {

constexpr std::size_t kBlockSize = 4 << 20;
constexpr unsigned char kSingleBlockPrefix = 0x16;
constexpr unsigned char kManyBlocksPrefix = 0x96;

}  // namespace

// The digest of many blocks is the SHA-1 of the blocks' SHA-1s. Whether there will be more than
// one block is known only at the end, so the first block's digest waits aside and joins the outer
// hash when a second block completes: memory stays the same for any length.
struct Etag::Impl {
    Digest block{DigestKind::kSha1};
    Digest outer{DigestKind::kSha1};
    std::size_t in_block = 0;  // bytes of the current block hashed so far
    std::uint64_t blocks = 0;  // blocks completed
    std::string first;
    bool ok = false;

    void Start() {
        in_block = 0;
        blocks = 0;
        // Whatever the digests held goes: each starts over once finished.
        std::string discard;
        (void)block.Finish(&discard);
        (void)outer.Finish(&discard);
        ok = true;
    }

    bool CompleteBlock() {
        std::string digest;
        if (!block.Finish(&digest)) return false;
        if (blocks == 0) {
            first = digest;
        } else {
            if (blocks == 1 && !outer.Update(first.data(), first.size())) return false;
            if (!outer.Update(digest.data(), digest.size())) return false;
        }
        ++blocks;
        in_block = 0;
        return true;
    }
};

Etag::Etag() : impl_(std::make_unique<Impl>()) { impl_->Start(); }

Etag::~Etag() = default;

void Etag::Reset() { impl_->Start(); }

void Etag::Update(const void* data, std::size_t size) {
    auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0 && impl_->ok) {
        std::size_t n = std::min(size, kBlockSize - impl_->in_block);
        impl_->ok = impl_->block.Update(bytes, n);
        impl_->in_block += n;
        bytes += n;
        size -= n;
        if (impl_->ok && impl_->in_block == kBlockSize) impl_->ok = impl_->CompleteBlock();
    }
}

bool Etag::Final(std::string* etag) {
    Impl& s = *impl_;
    if (!s.ok) return false;
    s.ok = false;
    // An empty stream is one empty block; a stream that ends on a block boundary has no partial
    // block to add.
    if ((s.in_block > 0 || s.blocks == 0) && !s.CompleteBlock()) return false;

    std::string raw;
    if (s.blocks == 1) {
        raw = static_cast<char>(kSingleBlockPrefix) + s.first;
    } else {
        std::string digest;
        if (!s.outer.Finish(&digest)) return false;
        raw = static_cast<char>(kManyBlocksPrefix) + digest;
    }
    *etag = UrlSafeBase64Encode(raw);
    return true;
}

}  // namespace qiniu
