#include "platform/qiniu/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace qiniu {

namespace {

// Why a file of this mode cannot be sent: the form's file part announces its length before the
// first byte, so only a regular file, whose length is known, can be.
std::string NotRegular(mode_t mode) {
    const char* kind = S_ISDIR(mode)    ? "a directory"
                       : S_ISFIFO(mode) ? "a FIFO (named pipe)"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "of an unknown kind";
    return std::string("it is ") + kind + ", not a regular file";
}

}  // namespace

std::string Quoted(const char* text) { return std::string("\"") + text + "\""; }

std::string ErrnoText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

const char* BaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? path : slash + 1;
}

std::string LocalFileError(const char* path, const std::string& reason) {
    return std::string("cannot read local file \"") + path + "\": " + reason;
}

UniqueFd::~UniqueFd() {
    if (fd >= 0) ::close(fd);
}

bool OpenRegularFile(const char* path, int* fd, std::int64_t* size, std::string* err) {
    *fd = -1;
    *size = 0;
    UniqueFd file;
    do {
        // O_NONBLOCK: open() of a FIFO waits for a writer, of some devices for a carrier; the
        // kind of file is judged first, by the descriptor, so that no other file sneaks in.
        file.fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (file.fd < 0 && errno == EINTR);
    if (file.fd < 0) {
        const int error = errno;
        struct stat st;
        // A socket cannot be opened at all (ENXIO), which says less than what it is.
        if (error == ENXIO && ::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
            *err = LocalFileError(path, NotRegular(st.st_mode));
        } else {
            *err = LocalFileError(path, ErrnoText(error));
        }
        return false;
    }
    struct stat st;
    if (::fstat(file.fd, &st) != 0) {
        *err = LocalFileError(path, ErrnoText(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *err = LocalFileError(path, NotRegular(st.st_mode));
        return false;
    }
    const int flags = ::fcntl(file.fd, F_GETFL);
    if (flags < 0 || ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        *err = LocalFileError(path, ErrnoText(errno));
        return false;
    }
    *fd = file.fd;
    *size = st.st_size;
    file.fd = -1;
    return true;
}

bool ExpectEndOfFile(int fd, const char* path, std::int64_t size, std::string* err) {
    char extra;
    ssize_t n;
    do {
        n = ::pread(fd, &extra, 1, static_cast<off_t>(size));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        *err = LocalFileError(path, ErrnoText(errno));
        return false;
    }
    if (n > 0) {
        *err =
            LocalFileError(path, "it holds more than its stated size of " + std::to_string(size) +
                                     " bytes (it grew while being read, or its size is not "
                                     "known in advance, as for files under /proc)");
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        *err = LocalFileError(path, ErrnoText(errno));
        return false;
    }
    if (st.st_size != size) {
        *err = LocalFileError(path, "its size changed from " + std::to_string(size) + " to " +
                                        std::to_string(st.st_size) + " bytes while it was read");
        return false;
    }
    return true;
}

}  // namespace qiniu
