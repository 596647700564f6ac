// The local file of an upload: opened only when it is a regular file, whose length is known and
// stays put, and checked at the end for bytes beyond that length. Both upload paths use these.
#pragma once

#include <cstdint>
#include <string>

#include "platform/os/os.h"

namespace qiniu {

// Opens path for reading and keeps it only when it is a regular file (see os::OpenRegularFile;
// walkedRoot non-zero: os::OpenFileBelow, with the length of the folder walked). On success
// *file is open and *stamp holds the size and time the file states. False, with *err naming the
// file and why, otherwise.
bool OpenRegularFile(const char* path, os::File* file, os::FileStamp* stamp, std::string* err,
                     std::size_t walkedRoot = 0);

// Reads up to `length` bytes of the file at `offset`: the count read, 0 at its end, or -1 with
// *err naming the file (at path) and why.
std::int64_t ReadFileAt(const os::File& file, const char* path, void* buffer, std::size_t length,
                        std::int64_t offset, std::string* err);

// Once the bytes the file stated when opened (`opened`) have been read, in order or block by block:
// true when the file ends there and is still the file opened. A file that reads past its stated
// length (one that grew while it was being read, or one under /proc that states 0 bytes and holds
// more), whose length changed, or whose modification time moved (rewritten in place, same size)
// fails, with *err naming the file: what was read is not one version of the file.
bool ExpectEndOfFile(const os::File& file, const char* path, const os::FileStamp& opened,
                     std::string* err);

// "cannot read local file \"PATH\": REASON", the form of every local file failure, in UTF-8:
// PATH (ANSI) is converted, REASON already is.
std::string LocalFileError(const char* path, const std::string& reason);

// A text in double quotes, as the upload paths' messages show names.
std::string Quoted(const char* text);

}  // namespace qiniu
