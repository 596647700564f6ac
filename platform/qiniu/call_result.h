// How a call of the storage client starts and ends: what the client record holds for the caller
// afterwards (the message, the put result's texts, the last answer).
#pragma once

#include <string>
#include <string_view>

#include "platform/qiniu/qiniu.h"

namespace qiniu {

// Forgets the previous call's message, put-result texts and answer; *ret (when given) is nulls.
void BeginCall(Qiniu_Client* client, Qiniu_Io_PutRet* ret);

// The call's result, its message owned by the client until the next call.
Qiniu_Error FinishCall(Qiniu_Client* client, int code, const std::string& message);

// Points *ret (when given) at copies of hash and key owned by the client until the next call.
void KeepPutRet(Qiniu_Client* client, Qiniu_Io_PutRet* ret, const std::string& hash,
                const std::string& key);

// Makes the client's response buffers hold this answer (empty texts: no answer arrived).
void KeepAnswer(Qiniu_Client* client, std::string_view header, std::string_view body);

}  // namespace qiniu
