// What an answer of the form-upload service means for the caller: the decision, kept apart from
// the transfer so that it can be checked for every kind of answer without a network.
#pragma once

#include <string>
#include <string_view>

namespace qiniu {

struct PutOutcome {
    int code = 0;         // 200, the service's status, or one of the negative Qiniu_Err_* codes
    std::string message;  // for the user: the service's error text or ours
    std::string hash;     // on success: the service's hash and key
    std::string key;
};

// Judges a complete answer (status and body as received) to an upload whose bytes had the etag
// sent_etag. A 200 succeeds only when its JSON body carries a "hash" equal to sent_etag; any other
// status keeps that status and the body's "error" text.
PutOutcome JudgeReply(long status, std::string_view body, std::string_view sent_etag);

}  // namespace qiniu
