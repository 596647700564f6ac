#include "sandbox/etag.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>

#include "sandbox/base64.h"

namespace sandbox {

struct Etag::State {
    EVP_MD_CTX* block = nullptr;  // the block being filled
    std::string digests;          // SHA-1 of every finished block
    std::size_t in_block = 0;
    bool ok = true;

    bool StartBlock() { return EVP_DigestInit_ex(block, EVP_sha1(), nullptr) == 1; }

    bool FinishBlock() {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (EVP_DigestFinal_ex(block, md, &len) != 1) return false;
        digests.append(reinterpret_cast<const char*>(md), len);
        in_block = 0;
        return StartBlock();
    }
};

Etag::Etag() : state_(std::make_unique<State>()) {
    state_->block = EVP_MD_CTX_new();
    state_->ok = state_->block != nullptr && state_->StartBlock();
}

Etag::~Etag() { EVP_MD_CTX_free(state_->block); }

void Etag::Update(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0 && state_->ok) {
        // A full block is closed only when more bytes follow, so that content of exactly one
        // block keeps the one-block form.
        if (state_->in_block == kBlockSize && !state_->FinishBlock()) {
            state_->ok = false;
            break;
        }
        std::size_t n = std::min(size, kBlockSize - state_->in_block);
        if (EVP_DigestUpdate(state_->block, p, n) != 1) {
            state_->ok = false;
            break;
        }
        state_->in_block += n;
        p += n;
        size -= n;
    }
}

std::string Etag::Final() {
    std::string blocks;
    return Final(&blocks);
}

std::string Etag::Final(std::string* block_digests) {
    if (!state_->ok) return {};
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(state_->block, md, &len) != 1) return {};
    state_->ok = false;  // the context is spent
    std::string& digests = state_->digests;
    if (state_->in_block > 0) digests.append(reinterpret_cast<const char*>(md), len);
    // No content is hashed as one empty block.
    std::string etag =
        digests.empty()
            ? UrlSafeBase64Encode('\x16' + std::string(reinterpret_cast<const char*>(md), len))
            : EtagOfBlocks(digests);
    *block_digests = std::move(digests);
    return etag;
}

std::string EtagOfBlocks(const std::string& block_digests) {
    if (block_digests.empty()) return EtagOf("");
    std::string out;
    if (block_digests.size() == 20) {
        out = '\x16' + block_digests;
    } else {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (EVP_Digest(block_digests.data(), block_digests.size(), md, &len, EVP_sha1(), nullptr) !=
            1) {
            return {};
        }
        out = '\x96' + std::string(reinterpret_cast<const char*>(md), len);
    }
    return UrlSafeBase64Encode(out);
}

std::string EtagOfFile(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    Etag etag;
    std::string buf(1 << 20, '\0');
    bool ok = true;
    while (true) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        etag.Update(buf.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok ? etag.Final() : std::string();
}

std::string EtagOf(const std::string& bytes) {
    Etag etag;
    etag.Update(bytes.data(), bytes.size());
    return etag.Final();
}

}  // namespace sandbox
