#include <curl/curl.h>

#include <cstdlib>
#include <cstring>

#include "platform/qiniu/buffer.h"
#include "platform/qiniu/qiniu.h"

// Allocation failure here reports nothing, as the call has no result: the buffers then grow on
// demand during the first upload, or that upload fails with Qiniu_Err_Library.
extern "C" void Qiniu_Client_InitNoAuth(Qiniu_Client* self, size_t bufSize) {
    if (self == nullptr) return;
    *self = Qiniu_Client{};
    qiniu::BufferInit(&self->respHeader, bufSize);
    qiniu::BufferInit(&self->b, bufSize);
    self->stallSeconds = QINIU_DEFAULT_STALL_SECONDS;
    self->answerSeconds = QINIU_DEFAULT_ANSWER_SECONDS;
    self->initialised = 1;
}

namespace {

bool Replace(char** field, const char* value) {
    std::free(*field);
    *field = nullptr;
    if (value == nullptr || *value == '\0') return true;
    *field = strdup(value);
    return *field != nullptr;
}

}  // namespace

extern "C" Qiniu_Bool Qiniu_Client_SetUpHost(Qiniu_Client* self, const char* upHost) {
    return self != nullptr && Replace(&self->upHost, upHost);
}

extern "C" Qiniu_Bool Qiniu_Client_SetCaFile(Qiniu_Client* self, const char* caFile) {
    return self != nullptr && Replace(&self->caFile, caFile);
}

extern "C" void Qiniu_Client_Cleanup(Qiniu_Client* self) {
    if (self == nullptr) return;
    qiniu::BufferFree(&self->respHeader);
    qiniu::BufferFree(&self->b);
    std::free(self->errorMessage);
    std::free(self->putRetText);
    std::free(self->upHost);
    std::free(self->caFile);
    // Closes the connection it kept, if any.
    curl_easy_cleanup(static_cast<CURL*>(self->formHandle));
    *self = Qiniu_Client{};
}
