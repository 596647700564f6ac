// The message digests the storage client takes (MD5 for Content-MD5, SHA-1 for the etag, SHA-256
// for record names), from the system's cryptographic library: OpenSSL on Linux
// (digest_openssl.cpp), CNG on Windows (digest_windows.cpp).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace qiniu {

enum class DigestKind { kMd5, kSha1, kSha256 };

// Bytes of each kind's digest.
constexpr std::size_t DigestSize(DigestKind kind) {
    return kind == DigestKind::kMd5 ? 16 : kind == DigestKind::kSha1 ? 20 : 32;
}

// One digest taken as the bytes go by. Once the library fails, every later call fails too, so
// that a caller may check only the last.
class Digest {
public:
    explicit Digest(DigestKind kind);
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    bool Update(const void* data, std::size_t size);
    // The digest's raw bytes (DigestSize of them); the object then starts over for a new stream.
    bool Finish(std::string* digest);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The digest of bytes in one call; false when the library fails.
bool DigestOf(DigestKind kind, std::string_view bytes, std::string* digest);

// Lower-case hexadecimal of the bytes, as digests are written in requests and records.
std::string LowerHex(std::string_view bytes);

}  // namespace qiniu
