// <windows.h> first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>

#include "platform/qiniu/digest.h"

namespace qiniu {

namespace {

LPCWSTR Algorithm(DigestKind kind) {
    switch (kind) {
        case DigestKind::kMd5:
            return BCRYPT_MD5_ALGORITHM;
        case DigestKind::kSha1:
            return BCRYPT_SHA1_ALGORITHM;
        case DigestKind::kSha256:
            return BCRYPT_SHA256_ALGORITHM;
    }
    return nullptr;
}

bool Succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

// CNG keeps the hash's state in a buffer of ours; a provider per object keeps objects on
// different threads apart, and costs little next to the bytes a digest takes.
struct Digest::Impl {
    DigestKind kind;
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = false;

    explicit Impl(DigestKind k) : kind(k) {
        const LPCWSTR name = Algorithm(kind);
        ok =
            name != nullptr && Succeeded(BCryptOpenAlgorithmProvider(&algorithm, name, nullptr, 0));
        if (!ok) algorithm = nullptr;
        Start();
    }
    ~Impl() {
        if (hash != nullptr) BCryptDestroyHash(hash);
        if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
    }
    void Start() {
        if (hash != nullptr) BCryptDestroyHash(hash);
        hash = nullptr;
        ok = ok && Succeeded(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
        if (!ok) hash = nullptr;
    }
};

Digest::Digest(DigestKind kind) : impl_(std::make_unique<Impl>(kind)) {}

Digest::~Digest() = default;

bool Digest::Update(const void* data, std::size_t size) {
    Impl& s = *impl_;
    auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
    // BCryptHashData counts in ULONG; larger pieces go in slices.
    while (s.ok && size > 0) {
        const ULONG slice = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
        s.ok = Succeeded(BCryptHashData(s.hash, bytes, slice, 0));
        bytes += slice;
        size -= slice;
    }
    return s.ok;
}

bool Digest::Finish(std::string* digest) {
    Impl& s = *impl_;
    UCHAR bytes[32];
    const ULONG size = static_cast<ULONG>(DigestSize(s.kind));
    const bool done = s.ok && Succeeded(BCryptFinishHash(s.hash, bytes, size, 0));
    if (done) digest->assign(reinterpret_cast<const char*>(bytes), size);
    // A finished CNG hash takes no more data: a new one starts the next stream.
    s.Start();
    s.ok = s.ok && done;
    return done;
}

}  // namespace qiniu
