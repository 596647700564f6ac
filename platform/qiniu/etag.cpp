#include "platform/qiniu/etag.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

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
    EVP_MD_CTX* block = EVP_MD_CTX_new();
    EVP_MD_CTX* outer = EVP_MD_CTX_new();
    std::size_t in_block = 0;  // bytes of the current block hashed so far
    std::uint64_t blocks = 0;  // blocks completed
    unsigned char first[SHA_DIGEST_LENGTH] = {};
    bool ok = false;

    ~Impl() {
        EVP_MD_CTX_free(block);
        EVP_MD_CTX_free(outer);
    }

    void Start() {
        in_block = 0;
        blocks = 0;
        ok = block != nullptr && outer != nullptr &&
             EVP_DigestInit_ex(block, EVP_sha1(), nullptr) == 1 &&
             EVP_DigestInit_ex(outer, EVP_sha1(), nullptr) == 1;
    }

    bool CompleteBlock() {
        unsigned char digest[SHA_DIGEST_LENGTH];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(block, digest, &length) != 1 || length != sizeof digest ||
            EVP_DigestInit_ex(block, EVP_sha1(), nullptr) != 1) {
            return false;
        }
        if (blocks == 0) {
            std::memcpy(first, digest, sizeof first);
        } else {
            if (blocks == 1 && EVP_DigestUpdate(outer, first, sizeof first) != 1) return false;
            if (EVP_DigestUpdate(outer, digest, sizeof digest) != 1) return false;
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
        impl_->ok = EVP_DigestUpdate(impl_->block, bytes, n) == 1;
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

    unsigned char raw[1 + SHA_DIGEST_LENGTH];
    if (s.blocks == 1) {
        raw[0] = kSingleBlockPrefix;
        std::memcpy(raw + 1, s.first, SHA_DIGEST_LENGTH);
    } else {
        raw[0] = kManyBlocksPrefix;
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(s.outer, raw + 1, &length) != 1 || length != SHA_DIGEST_LENGTH) {
            return false;
        }
    }

    // 21 bytes make 28 Base64 characters without padding.
    unsigned char text[4 * sizeof raw / 3 + 1];
    if (EVP_EncodeBlock(text, raw, sizeof raw) != 4 * sizeof raw / 3) return false;
    etag->assign(reinterpret_cast<const char*>(text), 4 * sizeof raw / 3);
    std::replace(etag->begin(), etag->end(), '+', '-');
    std::replace(etag->begin(), etag->end(), '/', '_');
    return true;
}

}  // namespace qiniu
