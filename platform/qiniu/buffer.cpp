#include "platform/qiniu/buffer.h"

#include <cstdlib>
#include <cstring>

extern "C" const char* Qiniu_Buffer_CStr(Qiniu_Buffer* self) {
    if (self == nullptr || self->buf == nullptr) return "";
    return self->buf;
}

namespace qiniu {

namespace {

// Makes room for `needed` bytes plus the terminator, growing geometrically so that a body that
// arrives in many small pieces is copied a few times only.
bool Reserve(Qiniu_Buffer* buffer, std::size_t needed) {
    if (needed < buffer->cap) return true;
    std::size_t capacity = buffer->cap < 64 ? 64 : buffer->cap;
    while (capacity <= needed) {
        if (capacity > static_cast<std::size_t>(-1) / 2) return false;
        capacity *= 2;
    }
    auto* grown = static_cast<char*>(std::realloc(buffer->buf, capacity));
    if (grown == nullptr) return false;
    if (buffer->buf == nullptr) grown[0] = '\0';
    buffer->buf = grown;
    buffer->cap = capacity;
    return true;
}

}  // namespace

bool BufferInit(Qiniu_Buffer* buffer, std::size_t capacity) {
    *buffer = Qiniu_Buffer{};
    return Reserve(buffer, capacity == 0 ? 0 : capacity - 1);
}

void BufferClear(Qiniu_Buffer* buffer) {
    buffer->len = 0;
    if (buffer->buf != nullptr) buffer->buf[0] = '\0';
}

bool BufferAppend(Qiniu_Buffer* buffer, const char* data, std::size_t size) {
    if (size == 0) return Reserve(buffer, buffer->len);
    if (size > static_cast<std::size_t>(-1) - 1 - buffer->len) return false;
    if (!Reserve(buffer, buffer->len + size)) return false;
    std::memcpy(buffer->buf + buffer->len, data, size);
    buffer->len += size;
    buffer->buf[buffer->len] = '\0';
    return true;
}

void BufferFree(Qiniu_Buffer* buffer) {
    std::free(buffer->buf);
    *buffer = Qiniu_Buffer{};
}

}  // namespace qiniu
