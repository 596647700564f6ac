// What the Windows sources of platform/os (os_windows.cpp, walk_windows.cpp) share, so that a
// file the walk lists and the same file opened for its upload get one stamp.
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

#include <cstdint>

#include "platform/os/os.h"

namespace os {

// Windows counts 100 ns from 1601; the stamps count nanoseconds from 1970.
std::int64_t Nanoseconds(const FILETIME& time);

// The size and last write time of an open handle's information or of a folder listing's entry,
// which hold them under the same names.
template <typename Info>
FileStamp StampFrom(const Info& info) {
    return FileStamp{(static_cast<std::int64_t>(info.nFileSizeHigh) << 32) |
                         static_cast<std::int64_t>(info.nFileSizeLow),
                     Nanoseconds(info.ftLastWriteTime)};
}

}  // namespace os
