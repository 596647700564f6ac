#include "sandbox/etag.h"

#include <openssl/evp.h>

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
    if (!state_->ok) return {};
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(state_->block, md, &len) != 1) return {};
    state_->ok = false;  // the context is spent
    std::string out;
    if (state_->digests.empty()) {
        out.push_back('\x16');
        out.append(reinterpret_cast<const char*>(md), len);
    } else {
        state_->digests.append(reinterpret_cast<const char*>(md), len);
        if (EVP_Digest(state_->digests.data(), state_->digests.size(), md, &len, EVP_sha1(),
                       nullptr) != 1) {
            return {};
        }
        out.push_back('\x96');
        out.append(reinterpret_cast<const char*>(md), len);
    }
    return UrlSafeBase64Encode(out);
}

std::string EtagOf(const std::string& bytes) {
    Etag etag;
    etag.Update(bytes.data(), bytes.size());
    return etag.Final();
}

}  // namespace sandbox
