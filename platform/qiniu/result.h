// The one result inside the storage client, as libcurl's own code has one CURLcode: every step
// of either upload that can fail answers with it, and only the C face (call_result.h) turns it
// into the Qiniu_Error the application knows.
#pragma once

#include <string>

namespace qiniu {

struct Result {
    // 0 while nothing has failed and the call goes on (no answer of the service has status 0);
    // 200 for a verified success; otherwise the failure: the service's status, or one of the
    // negative Qiniu_Err_* codes.
    int code = 0;
    std::string message;  // for the user: the service's error text or ours
    std::string hash;     // on success: the service's hash and key (empty when not reported)
    std::string key;

    // The call ends with this result: a failure, or a success.
    bool decided() const { return code != 0; }
    bool failed() const { return code != 0 && code != 200; }
};

// A result that failed with this code and message.
Result Failure(int code, std::string message);

// A verified success, with the service's hash and key.
Result Success(std::string hash, std::string key);

}  // namespace qiniu
