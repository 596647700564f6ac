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

// openat, again when interrupted: a descriptor, or -1 with errno.
int OpenAt(int at, const char* name, int flags);

// A folder opened for reading, by name in the folder at `at`. follow: through a link at name, as
// for a root the user named; else a link fails (ELOOP, or ENOTDIR on some systems). -1 with errno.
int OpenFolderAt(int at, const char* name, bool follow);

}  // namespace os
