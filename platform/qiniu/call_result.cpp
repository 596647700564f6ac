#include "platform/qiniu/call_result.h"

#include <cstdlib>
#include <cstring>

#include "platform/qiniu/buffer.h"
#include "platform/qiniu/key_text.h"
#include "platform/qiniu/local_file.h"
#include "platform/qiniu/zone.h"

namespace qiniu {

namespace {

// A record that is no client has nowhere to keep a message, so its refusal's text is fixed.
constexpr const char* kNoClient = "no storage client";
constexpr const char* kNotInitialised = "the storage client is not initialised";

void KeepPutRet(Qiniu_Client* client, Qiniu_Io_PutRet* ret, const std::string& hash,
                const std::string& key) {
    if (ret == nullptr) return;
    std::size_t size = hash.size() + 1 + key.size() + 1;
    std::free(client->putRetText);
    client->putRetText = static_cast<char*>(std::malloc(size));
    if (client->putRetText == nullptr) return;
    std::memcpy(client->putRetText, hash.c_str(), hash.size() + 1);
    std::memcpy(client->putRetText + hash.size() + 1, key.c_str(), key.size() + 1);
    ret->hash = client->putRetText;
    ret->key = client->putRetText + hash.size() + 1;
}

void KeepAnswer(Qiniu_Client* client, std::string_view header, std::string_view body) {
    BufferClear(&client->respHeader);
    BufferClear(&client->b);
    // Out of memory leaves a buffer empty, as when no answer arrived; the result says the rest.
    if (!BufferAppend(&client->respHeader, header.data(), header.size())) {
        BufferClear(&client->respHeader);
    }
    if (!BufferAppend(&client->b, body.data(), body.size())) BufferClear(&client->b);
}

}  // namespace

Result BeginUpload(Qiniu_Client* client, Qiniu_Io_PutRet* ret, const char* uptoken, const char* key,
                   const char* localFile, std::size_t walkedRoot, CallStart* start) {
    if (ret != nullptr) *ret = Qiniu_Io_PutRet{};
    if (client == nullptr) return Failure(Qiniu_Err_InvalidArgument, kNoClient);
    if (!client->initialised) return Failure(Qiniu_Err_InvalidArgument, kNotInitialised);
    std::free(client->errorMessage);
    client->errorMessage = nullptr;
    std::free(client->putRetText);
    client->putRetText = nullptr;
    BufferClear(&client->respHeader);
    BufferClear(&client->b);

    if (uptoken == nullptr) return Failure(Qiniu_Err_InvalidArgument, "no upload token");
    if (localFile == nullptr) return Failure(Qiniu_Err_InvalidArgument, "no local file name");
    // Callers hand over narrow text in the ANSI code page; the service takes keys in UTF-8. A key
    // that does not convert exactly would store the object under another key: nothing is sent.
    std::string err;
    if (key != nullptr) {
        start->utf8_key.emplace();
        if (!KeyToUtf8(key, &*start->utf8_key, &err)) return Failure(Qiniu_Err_InvalidKey, err);
    }
    if (!qiniu::OpenRegularFile(localFile, &start->file, &start->stamp, &err, walkedRoot)) {
        return Failure(Qiniu_Err_LocalFile, err);
    }
    start->host = client->upHost != nullptr ? client->upHost : ZoneUploadUrl();
    if (start->host.rfind("https://", 0) != 0) {
        return Failure(Qiniu_Err_Settings, "the upload host " + Quoted(start->host.c_str()) +
                                               " is not an https:// URL");
    }
    start->ca_file = client->caFile != nullptr ? client->caFile : "";
    start->stall_s = client->stallSeconds > 0 ? client->stallSeconds : QINIU_DEFAULT_STALL_SECONDS;
    start->answer_s =
        client->answerSeconds > 0 ? client->answerSeconds : QINIU_DEFAULT_ANSWER_SECONDS;
    return Result{};
}

Qiniu_Error FinishCall(Qiniu_Client* client, const Result& result) {
    if (client == nullptr) return Qiniu_Error{result.code, kNoClient};
    if (!client->initialised) return Qiniu_Error{result.code, kNotInitialised};
    const std::string& message = result.message;
    std::free(client->errorMessage);
    client->errorMessage = static_cast<char*>(std::malloc(message.size() + 1));
    if (client->errorMessage == nullptr) return Qiniu_Error{result.code, "out of memory"};
    std::memcpy(client->errorMessage, message.c_str(), message.size() + 1);
    return Qiniu_Error{result.code, client->errorMessage};
}

Qiniu_Error FinishWithAnswer(Qiniu_Client* client, Qiniu_Io_PutRet* ret, const Result& result,
                             std::string_view header, std::string_view body) {
    // What arrived of an answer that never ended is no answer: the buffers stay empty.
    if (result.code == Qiniu_Err_NoResponse) {
        KeepAnswer(client, "", "");
    } else {
        KeepAnswer(client, header, body);
    }
    if (result.code == 200) KeepPutRet(client, ret, result.hash, result.key);
    return FinishCall(client, result);
}

}  // namespace qiniu
