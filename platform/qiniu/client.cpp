#include <cstdlib>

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
    self->initialised = 1;
}

extern "C" void Qiniu_Client_Cleanup(Qiniu_Client* self) {
    if (self == nullptr) return;
    qiniu::BufferFree(&self->respHeader);
    qiniu::BufferFree(&self->b);
    std::free(self->errorMessage);
    std::free(self->putRetText);
    *self = Qiniu_Client{};
}
