#include "platform/qiniu/call_result.h"

#include <cstdlib>
#include <cstring>

#include "platform/qiniu/buffer.h"

namespace qiniu {

void BeginCall(Qiniu_Client* client, Qiniu_Io_PutRet* ret) {
    if (ret != nullptr) *ret = Qiniu_Io_PutRet{};
    std::free(client->errorMessage);
    client->errorMessage = nullptr;
    std::free(client->putRetText);
    client->putRetText = nullptr;
    BufferClear(&client->respHeader);
    BufferClear(&client->b);
}

Qiniu_Error FinishCall(Qiniu_Client* client, int code, const std::string& message) {
    std::free(client->errorMessage);
    client->errorMessage = static_cast<char*>(std::malloc(message.size() + 1));
    if (client->errorMessage == nullptr) return Qiniu_Error{code, "out of memory"};
    std::memcpy(client->errorMessage, message.c_str(), message.size() + 1);
    return Qiniu_Error{code, client->errorMessage};
}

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

}  // namespace qiniu
