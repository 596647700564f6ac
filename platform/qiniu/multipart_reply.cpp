/*
 * Turns the storage service's answers to the multipart upload into decisions. The two parsers read
 * JSON without exceptions and fill the caller's reply only once its required fields have passed
 * the checks of multipart_request.h. A failed status is mapped to an action, and the completion's
 * answer is handed to JudgeReply with the etag it is to be compared with.
 */
#include "platform/qiniu/multipart_reply.h"

#include <nlohmann/json.hpp>

#include "platform/qiniu/multipart_request.h"

namespace qiniu {

namespace {

// Gives an empty string for a missing member, one of another type or JSON that is no object, so
// callers need a single check for emptiness.
std::string StringMember(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return {};
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

}  // namespace

bool ParseInitiateReply(std::string_view body, InitiateReply* reply, std::string* err) {
    // With exceptions off, malformed text yields a discarded value, which is no object: the id
    // comes out empty and is refused below.
    nlohmann::json json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    std::string id = StringMember(json, "uploadId");
    if (!IsPlainUploadId(id)) {
        *err = "the storage service started a multipart upload without a usable uploadId";
        return false;
    }
    // The id was found, so json is known to be an object here.
    auto expire = json.find("expireAt");
    if (expire == json.end() || !expire->is_number_integer() ||
        !IsPlausibleExpiry(expire->get<std::int64_t>())) {
        *err = "the storage service started a multipart upload without a plausible expireAt time";
        return false;
    }
    reply->upload_id = std::move(id);
    reply->expire_at = expire->get<std::int64_t>();
    return true;
}

bool ParsePartReply(std::string_view body, PartReply* reply, std::string* err) {
    nlohmann::json json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    // Filled apart from *reply, which keeps its old contents when the etag is refused.
    PartReply out;
    out.etag = StringMember(json, "etag");
    out.md5 = StringMember(json, "md5");
    if (out.etag.empty()) {
        *err = "the storage service stored a part without reporting its etag";
        return false;
    }
    if (!IsPlainEtag(out.etag)) {
        *err = "the storage service stored a part with an etag that is not one of its own";
        return false;
    }
    *reply = std::move(out);
    return true;
}

FailureAction ActionForStatus(long status) {
    // Tested first, though 612 lies outside the retried range anyway.
    if (status == 612) return FailureAction::kStartOver;
    // The service's own codes from 600 up (614 exists, 631 no such bucket) are not server errors.
    if ((status >= 500 && status <= 599) || status == 406) return FailureAction::kRetry;
    return FailureAction::kGiveUp;
}

Result JudgeCompleteReply(long status, std::string_view body,
                          const std::optional<std::string>& expected_etag,
                          const std::optional<std::string>& key, const PolicyFacts& policy) {
    // Stays empty for a failed status without an expected etag; the body's hash is read only from
    // a 200.
    std::string etag;
    if (expected_etag) {
        etag = *expected_etag;
    } else if (status == 200) {
        nlohmann::json json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
        etag = StringMember(json, "hash");
    }
    SentUpload sent;
    sent.etag = etag;
    if (key) sent.key = std::string_view(*key);
    sent.policy = policy;
    return JudgeReply(status, body, sent);
}

}  // namespace qiniu
