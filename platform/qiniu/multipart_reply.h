// What the answers of the multipart upload (v2) mean: the decisions, kept apart from the
// transfers so that every kind of answer can be checked without a network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/qiniu/reply.h"

namespace qiniu {

struct InitiateReply {
    std::string upload_id;
    std::int64_t expire_at = 0;  // Unix seconds
};

// The 200 answer to the initiate request: {"uploadId": "...", "expireAt": <seconds>}. False with
// a message when it is not that (an id that could not stand in a path is not the service's).
bool ParseInitiateReply(std::string_view body, InitiateReply* reply, std::string* err);

struct PartReply {
    std::string etag;
    std::string md5;  // lower-case hex as the service computed it; empty when not reported
};

// The 200 answer to one part: {"etag": "...", "md5": "..."}. False with a message when the etag
// is missing.
bool ParsePartReply(std::string_view body, PartReply* reply, std::string* err);

// What to do after a request of the upload failed.
enum class FailureAction {
    kRetry,      // send the same request again (a few times, after a pause)
    kStartOver,  // the service forgot the upload: a new one, every part again
    kGiveUp,     // the answer stands: report it
};

// For an answer with an HTTP status (not 200): 500..599 and 406 (the part's bytes did not match its
// Content-MD5) are passing troubles; 612 is an upload the service no longer knows; the rest
// (401, 403, 614, other 4xx...) would be answered the same way again.
FailureAction ActionForStatus(long status);

// Judges the answer of the completion like a form upload's (JudgeReply, with the key sent and the
// token's policy): when expected_etag is given the service's hash must equal it; without one the
// service's hash is taken as it is, since the rule for the part size used is not known, but a 200
// without a hash is still no verified success unless the policy makes its own answer.
Result JudgeCompleteReply(long status, std::string_view body,
                          const std::optional<std::string>& expected_etag,
                          const std::optional<std::string>& key, const PolicyFacts& policy);

}  // namespace qiniu
