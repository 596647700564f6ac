// The requests of the multipart upload (v2): where each goes and what the completion carries.
// Pure text building, so that paths and bodies can be checked without a network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qiniu {

// The key as it stands in a request path: URL-safe Base64 of its UTF-8 bytes, or "~" for no key
// (the service then names the object by its hash).
std::string EncodedKey(const std::optional<std::string>& utf8_key);

// <host>/buckets/<bucket>/objects/<EncodedKey>/uploads: the initiate request. host is the upload
// URL (a trailing '/' is dropped); the bucket is percent-encoded where it is not a plain name.
std::string UploadsUrl(std::string_view host, std::string_view bucket,
                       const std::optional<std::string>& utf8_key);
// <UploadsUrl>/<uploadId>: complete (POST), list (GET), abort (DELETE).
std::string UploadUrl(std::string_view uploads_url, std::string_view upload_id);
// <UploadsUrl>/<uploadId>/<number>: one part (PUT).
std::string PartUrl(std::string_view uploads_url, std::string_view upload_id, int number);

struct CompletedPart {
    int number = 0;
    std::string etag;
};

// {"parts":[{"etag":...,"partNumber":N},...],"fname":...}; parts must be in ascending order.
std::string CompleteBody(const std::vector<CompletedPart>& parts, std::string_view utf8_fname);

// An upload id the client may put into a path and a record: 1..256 characters, letters, digits
// and "-._~" only, and not "." or "..", which a URL parser takes for a step in the path. The
// service's ids are of that kind; anything else is not its answer.
bool IsPlainUploadId(std::string_view id);

// A part's etag as the service makes them (a few dozen characters): 1..128 printable ASCII
// characters. Anything else is not its answer, and a long one would swell every saved record.
bool IsPlainEtag(std::string_view etag);

// An upload's expiry (Unix seconds) that any clock arithmetic can take: after the epoch and
// before the year 10000.
constexpr std::int64_t kLatestExpireAt = 253'402'300'799;
inline bool IsPlausibleExpiry(std::int64_t expire_at) {
    return expire_at > 0 && expire_at <= kLatestExpireAt;
}

}  // namespace qiniu
