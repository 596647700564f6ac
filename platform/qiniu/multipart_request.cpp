/*
 * Builds the URLs and the completion body of the multipart upload, and checks the ids and etags
 * that go into them. The URLs grow in steps: UploadsUrl gives the base, UploadUrl adds the upload
 * id, and PartUrl adds the part number to that. Ids should pass IsPlainUploadId first, since
 * percent-encoding leaves dots as they are.
 */
#include "platform/qiniu/multipart_request.h"

#include <nlohmann/json.hpp>

#include "platform/qiniu/url_safe_base64.h"

namespace qiniu {

namespace {

// Plain ASCII ranges, so the result does not depend on the locale as isalnum would.
bool IsUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

std::string PathSegment(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        if (IsUnreserved(c)) {
            out += c;
        } else {
            // Where char is signed, a byte from 0x80 up is negative and would index before kHex.
            // For '/', 0x2F, the digits are kHex[2] and kHex[15]: "%2F".
            auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

}  // namespace

// An empty key is not the same as no key: it encodes to an empty segment, not to "~".
std::string EncodedKey(const std::optional<std::string>& utf8_key) {
    return utf8_key ? UrlSafeBase64Encode(*utf8_key) : std::string("~");
}

std::string UploadsUrl(std::string_view host, std::string_view bucket,
                       const std::optional<std::string>& utf8_key) {
    while (!host.empty() && host.back() == '/') host.remove_suffix(1);
    // Base64's '=' padding is allowed in a path segment as it is.
    return std::string(host) + "/buckets/" + PathSegment(bucket) + "/objects/" +
           EncodedKey(utf8_key) + "/uploads";
}

std::string UploadUrl(std::string_view uploads_url, std::string_view upload_id) {
    return std::string(uploads_url) + "/" + PathSegment(upload_id);
}

std::string PartUrl(std::string_view uploads_url, std::string_view upload_id, int number) {
    return UploadUrl(uploads_url, upload_id) + "/" + std::to_string(number);
}

std::string CompleteBody(const std::vector<CompletedPart>& parts, std::string_view utf8_fname) {
    nlohmann::json body;
    body["parts"] = nlohmann::json::array();
    // Written in the order given; nothing is sorted here.
    for (const CompletedPart& part : parts) {
        body["parts"].push_back({{"etag", part.etag}, {"partNumber", part.number}});
    }
    body["fname"] = std::string(utf8_fname);
    // A name that is not valid UTF-8 is sent with replacement characters rather than not at all.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool IsPlainUploadId(std::string_view id) {
    // Both dot names would pass the character loop below, so they need their own test; "..." is
    // allowed.
    if (id.empty() || id.size() > 256 || id == "." || id == "..") return false;
    for (char c : id) {
        if (!IsUnreserved(c)) return false;
    }
    return true;
}

bool IsPlainEtag(std::string_view etag) {
    if (etag.empty() || etag.size() > 128) return false;
    for (char c : etag) {
        // Bytes from 0x80 up fail either way: negative where char is signed, above '~' where it is
        // not. DEL is above '~' too.
        if (c <= ' ' || c > '~') return false;
    }
    return true;
}

}  // namespace qiniu
