// The local file of an upload: opened only when it is a regular file, whose length is known and
// stays put, and checked at the end for bytes beyond that length. Both upload paths use these.
#pragma once

#include <cstdint>
#include <string>

namespace qiniu {

// Opens path for reading without ever blocking in open() (a FIFO with no writer would block
// forever) and keeps it only when it is a regular file: a FIFO, a device, a directory or a socket
// is refused. On success *fd is open (close-on-exec, blocking reads) and *size holds the length
// the file states. False, with *fd = -1 and *err naming the file and why, otherwise.
bool OpenRegularFile(const char* path, int* fd, std::int64_t* size, std::string* err);

// Once the file's `size` stated bytes have been read (in order or block by block; the offset is
// left as it is): true when the file ends there. A file that reads past its stated length (one
// that grew while it was being read, or one under /proc that states 0 bytes and holds more) or
// whose length changed fails, with *err naming the file: what was read is not the file.
bool ExpectEndOfFile(int fd, const char* path, std::int64_t size, std::string* err);

// "cannot read local file \"PATH\": REASON", the form of every local file failure.
std::string LocalFileError(const char* path, const std::string& reason);

// The pieces of the upload paths' messages: a text in double quotes, the C library's words for an
// errno value, and the file name part of a path (what the service is told the file is called).
std::string Quoted(const char* text);
std::string ErrnoText(int error);
const char* BaseName(const char* path);

// Closes the descriptor it holds when it goes.
struct UniqueFd {
    int fd = -1;
    UniqueFd() = default;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();
};

}  // namespace qiniu
