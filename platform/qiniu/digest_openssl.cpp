#include <openssl/evp.h>

#include "platform/qiniu/digest.h"

namespace qiniu {

namespace {

const EVP_MD* Algorithm(DigestKind kind) {
    switch (kind) {
        case DigestKind::kMd5:
            return EVP_md5();
        case DigestKind::kSha1:
            return EVP_sha1();
        case DigestKind::kSha256:
            return EVP_sha256();
    }
    return nullptr;
}

}  // namespace

struct Digest::Impl {
    DigestKind kind;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = false;

    explicit Impl(DigestKind k) : kind(k) { Start(); }
    ~Impl() { EVP_MD_CTX_free(ctx); }
    void Start() {
        const EVP_MD* md = Algorithm(kind);
        ok = ctx != nullptr && md != nullptr && EVP_DigestInit_ex(ctx, md, nullptr) == 1;
    }
};

Digest::Digest(DigestKind kind) : impl_(std::make_unique<Impl>(kind)) {}

Digest::~Digest() = default;

bool Digest::Update(const void* data, std::size_t size) {
    Impl& s = *impl_;
    s.ok = s.ok && EVP_DigestUpdate(s.ctx, data, size) == 1;
    return s.ok;
}

bool Digest::Finish(std::string* digest) {
    Impl& s = *impl_;
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    const bool done = s.ok && EVP_DigestFinal_ex(s.ctx, bytes, &size) == 1 &&
                      size == DigestSize(s.kind);
    if (done) digest->assign(reinterpret_cast<const char*>(bytes), size);
    s.Start();
    s.ok = s.ok && done;
    return done;
}

}  // namespace qiniu
