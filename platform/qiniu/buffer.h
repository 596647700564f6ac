// The client's growable text buffers, as the storage client fills them. Every function keeps the
// buffer NUL-terminated and reports allocation failure as false, leaving the content as it was.
#pragma once

#include <cstddef>

#include "platform/qiniu/qiniu.h"

namespace qiniu {

bool BufferInit(Qiniu_Buffer* buffer, std::size_t capacity);
// Empties the buffer, keeping its storage (a buffer without storage stays without).
void BufferClear(Qiniu_Buffer* buffer);
bool BufferAppend(Qiniu_Buffer* buffer, const char* data, std::size_t size);
// Frees the storage and zeroes the record.
void BufferFree(Qiniu_Buffer* buffer);

}  // namespace qiniu
