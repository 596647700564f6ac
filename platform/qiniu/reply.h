// What an answer of the form-upload service means for the caller: the decision, kept apart from
// the transfer so that it can be checked for every kind of answer without a network.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/qiniu/put_policy.h"
#include "platform/qiniu/result.h"

namespace qiniu {

// What was sent, for the answer to be checked against.
struct SentUpload {
    std::string_view etag;                // of the bytes sent
    std::optional<std::string_view> key;  // in UTF-8; none: the service names the object
    PolicyFacts policy;                   // of the token sent
};

// Judges a complete answer (status and body as received) to the upload `sent`. Without a
// returnBody in the policy a 200 succeeds only when its JSON body carries a "hash" equal to the
// etag and a "key" equal to the key sent (when one was sent and the policy does not force its
// own). With returnBody any 200 succeeds, but a "hash" or "key" it does carry is checked the same
// way. Any other status keeps that status and the body's "error" text.
Result JudgeReply(long status, std::string_view body, const SentUpload& sent);

}  // namespace qiniu
