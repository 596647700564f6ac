/*
 * Hashes the parts of an upload and puts the object's etag together from the hashes of its blocks.
 * The part plan decides between SHA-1 and MD5; a file range is then read and hashed piece by
 * piece, with or without keeping the bytes. When the parts are single blocks, their SHA-1s go in
 * file order to EtagOfBlocks.
 */
#include "platform/qiniu/part_digest.h"

#include <memory>

#include "platform/qiniu/digest.h"
#include "platform/qiniu/local_file.h"
#include "platform/qiniu/url_safe_base64.h"

namespace qiniu {

namespace {

// Small enough that a piece is still in the processor's cache when it is hashed.
constexpr std::size_t kReadBytes = 256 << 10;

DigestKind KindOf(PartCheck check) {
    return check == PartCheck::kSha1 ? DigestKind::kSha1 : DigestKind::kMd5;
}

// Starts from an empty PartDigest, so a digest object used again does not keep the other hash from
// an earlier call.
bool FinishPart(Digest* d, PartCheck check, PartDigest* digest) {
    std::string raw;
    if (!d->Finish(&raw)) return false;
    PartDigest out;
    (check == PartCheck::kSha1 ? out.sha1 : out.md5) = LowerHex(raw);
    *digest = std::move(out);
    return true;
}

// Upper-case digits give -1 as well, in line with the lower-case hex LowerHex is used for here.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

PartCheck CheckOfPlan(const PartPlan& plan) {
    return plan.part_size == kPartStep ? PartCheck::kSha1 : PartCheck::kMd5;
}

bool DigestFileRange(const os::File& file, const char* path, std::int64_t offset, std::int64_t length,
                     PartCheck check, const std::atomic<int>* cancel, PartDigest* digest,
                     std::string* err) {
    return ReadAndDigestFileRange(file, path, offset, length, check, cancel, nullptr, digest, err);
}

bool ReadAndDigestFileRange(const os::File& file, const char* path, std::int64_t offset,
                            std::int64_t length, PartCheck check, const std::atomic<int>* cancel,
                            char* into, PartDigest* digest, std::string* err) {
    Digest d(KindOf(check));
    std::unique_ptr<char[]> scratch;
    // Plain new leaves the buffer unset, where make_unique would zero bytes that are about to be
    // overwritten.
    if (into == nullptr) scratch.reset(new char[kReadBytes]);
    std::int64_t done = 0;
    while (done < length) {
        // Looked at before each piece, so a cancel waits for at most one read of 256 KiB and its
        // hashing. The cleared message is how the caller tells it from a failure.
        if (cancel != nullptr && cancel->load() != 0) {
            err->clear();
            return false;
        }
        // Compared as 64-bit values before narrowing. A length of 600 KiB is asked for as 256, 256
        // and 88 KiB when the reads come back full.
        std::size_t want = length - done < static_cast<std::int64_t>(kReadBytes)
                               ? static_cast<std::size_t>(length - done)
                               : kReadBytes;
        char* piece = into != nullptr ? into + done : scratch.get();
        const std::int64_t n = ReadFileAt(file, path, piece, want, offset + done, err);
        if (n < 0) return false;
        // End of file before length bytes were read; without this return, done would stop growing
        // and the loop would not end.
        if (n == 0) {
            *err = LocalFileError(path, "it became shorter while it was being sent");
            return false;
        }
        if (!d.Update(piece, static_cast<std::size_t>(n))) break;
        // Moves on by what was read, not by what was asked for, so a short read continues at the
        // right offset.
        done += n;
    }
    if (!FinishPart(&d, check, digest)) {
        *err = "the digest library failed to hash a part";
        return false;
    }
    return true;
}

bool DigestPart(std::string_view bytes, PartCheck check, PartDigest* digest) {
    Digest d(KindOf(check));
    return d.Update(bytes.data(), bytes.size()) && FinishPart(&d, check, digest);
}

bool EtagOfBlocks(const std::vector<std::string>& block_sha1, std::string* etag) {
    constexpr std::size_t kSha1 = DigestSize(DigestKind::kSha1);
    if (block_sha1.empty()) return false;
    std::string raw;
    raw.reserve(block_sha1.size() * kSha1);
    for (const std::string& hex : block_sha1) {
        // A SHA-1 is 20 bytes, so 40 digits; this also keeps hex[i + 1] below in range.
        if (hex.size() != 2 * kSha1) return false;
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            int high = HexValue(hex[i]);
            int low = HexValue(hex[i + 1]);
            if (high < 0 || low < 0) return false;
            // "af" gives 10 << 4 | 15, the byte 0xAF.
            raw += static_cast<char>(high << 4 | low);
        }
    }
    // One block: 0x16 and its SHA-1; more: 0x96 and the SHA-1 of the blocks' SHA-1s.
    std::string out;
    // Either way out is 21 bytes, which Base64 turns into 28 characters without padding.
    if (block_sha1.size() == 1) {
        out = '\x16' + raw;
    } else {
        std::string digest;
        if (!DigestOf(DigestKind::kSha1, raw, &digest)) return false;
        out = '\x96' + digest;
    }
    *etag = UrlSafeBase64Encode(out);
    return true;
}

}  // namespace qiniu
