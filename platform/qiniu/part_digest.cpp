#include "platform/qiniu/part_digest.h"

#include <openssl/evp.h>

#include <memory>

#include "platform/qiniu/local_file.h"
#include "platform/qiniu/url_safe_base64.h"

namespace qiniu {

namespace {

constexpr std::size_t kReadBytes = 256 << 10;

struct MdDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdPtr = std::unique_ptr<EVP_MD_CTX, MdDeleter>;

bool FinalHex(EVP_MD_CTX* ctx, std::string* hex) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx, digest, &size) != 1) return false;
    *hex = LowerHex(digest, size);
    return true;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string LowerHex(const unsigned char* bytes, std::size_t size) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 15];
    }
    return out;
}

bool DigestFileRange(const os::File& file, const char* path, std::int64_t offset, std::int64_t length,
                     bool with_sha1, const std::atomic<int>* cancel, PartDigest* digest,
                     std::string* err) {
    MdPtr md5(EVP_MD_CTX_new());
    MdPtr sha1(EVP_MD_CTX_new());
    if (!md5 || !sha1 || EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestInit_ex(sha1.get(), EVP_sha1(), nullptr) != 1) {
        *err = "OpenSSL failed to set up the part's digests";
        return false;
    }
    std::unique_ptr<char[]> buffer(new char[kReadBytes]);
    std::int64_t done = 0;
    while (done < length) {
        if (cancel != nullptr && cancel->load() != 0) {
            err->clear();
            return false;
        }
        std::size_t want = length - done < static_cast<std::int64_t>(kReadBytes)
                               ? static_cast<std::size_t>(length - done)
                               : kReadBytes;
        const std::int64_t n = ReadFileAt(file, path, buffer.get(), want, offset + done, err);
        if (n < 0) return false;
        if (n == 0) {
            *err = LocalFileError(path, "it became shorter while it was being sent");
            return false;
        }
        if (EVP_DigestUpdate(md5.get(), buffer.get(), static_cast<std::size_t>(n)) != 1 ||
            (with_sha1 &&
             EVP_DigestUpdate(sha1.get(), buffer.get(), static_cast<std::size_t>(n)) != 1)) {
            *err = "OpenSSL failed to hash a part";
            return false;
        }
        done += n;
    }
    PartDigest out;
    if (!FinalHex(md5.get(), &out.md5) || (with_sha1 && !FinalHex(sha1.get(), &out.sha1))) {
        *err = "OpenSSL failed to hash a part";
        return false;
    }
    *digest = std::move(out);
    return true;
}

bool EtagOfBlocks(const std::vector<std::string>& block_sha1, std::string* etag) {
    constexpr std::size_t kSha1 = 20;
    if (block_sha1.empty()) return false;
    std::string raw;
    raw.reserve(block_sha1.size() * kSha1);
    for (const std::string& hex : block_sha1) {
        if (hex.size() != 2 * kSha1) return false;
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            int high = HexValue(hex[i]);
            int low = HexValue(hex[i + 1]);
            if (high < 0 || low < 0) return false;
            raw += static_cast<char>(high << 4 | low);
        }
    }
    // One block: 0x16 and its SHA-1; more: 0x96 and the SHA-1 of the blocks' SHA-1s.
    std::string out;
    if (block_sha1.size() == 1) {
        out = '\x16' + raw;
    } else {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (EVP_Digest(raw.data(), raw.size(), digest, &size, EVP_sha1(), nullptr) != 1 ||
            size != kSha1) {
            return false;
        }
        out = '\x96' + std::string(reinterpret_cast<char*>(digest), size);
    }
    *etag = UrlSafeBase64Encode(out);
    return true;
}

}  // namespace qiniu
