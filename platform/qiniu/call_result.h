// How a call of the storage client starts and ends, the same for both uploads: the checks and
// set-up before any request, and what the client record holds for the caller afterwards (the
// message, the put result's texts, the answer that decided the outcome).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/os/os.h"
#include "platform/qiniu/qiniu.h"
#include "platform/qiniu/result.h"

namespace qiniu {

// What an upload works from once its arguments have passed.
struct CallStart {
    std::optional<std::string> utf8_key;  // none: the service names the object by its hash
    os::File file;
    os::FileStamp stamp;  // as the file stated when it was opened
    std::string host;     // the upload host, an https:// URL
    std::string ca_file;  // empty: the system's trust store
    long stall_s = QINIU_DEFAULT_STALL_SECONDS;
    long answer_s = QINIU_DEFAULT_ANSWER_SECONDS;
};

// The prologue of both uploads: checks the client, forgets its previous call (*ret, when given,
// becomes nulls), checks the token and file name, converts the key to UTF-8 exactly, opens the
// local file (a regular file only; walkedRoot as in the extras) and picks the https upload host.
// Code 0 when the upload may go on; else the call's failure (for FinishCall), and nothing has
// been sent.
Result BeginUpload(Qiniu_Client* client, Qiniu_Io_PutRet* ret, const char* uptoken, const char* key,
                   const char* localFile, std::size_t walkedRoot, CallStart* start);

// The C face of a result that came before any request: its message owned by the client until the
// next call.
Qiniu_Error FinishCall(Qiniu_Client* client, const Result& result);

// Ends a call that sent requests: the response buffers get the answer that decided the outcome
// (nothing for a failure without an answer), *ret (when given) the service's hash and key on
// success, owned by the client until its next call.
Qiniu_Error FinishWithAnswer(Qiniu_Client* client, Qiniu_Io_PutRet* ret, const Result& result,
                             std::string_view header, std::string_view body);

}  // namespace qiniu
