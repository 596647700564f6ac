// What the POSIX sources of platform/os (os_posix.cpp, walk_posix.cpp) share, so that a file
// the walk lists and the same file opened for its upload get one stamp and one kind of message.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/os/os.h"

namespace os {

// errno's text, in the system's words.
std::string ErrnoText(int error);

// The size and modification time a stat gives.
FileStamp StampFrom(const struct stat& st);

}  // namespace os
