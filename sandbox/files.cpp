#include "sandbox/files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "sandbox/random.h"

namespace sandbox {
namespace {

std::string Reason(const std::string& what, const std::filesystem::path& path, int error) {
    return what + " " + path.string() + ": " + std::strerror(error);
}

}  // namespace

bool MakeDirs(const std::filesystem::path& dir, std::string* err) {
    std::filesystem::path partial;
    for (const auto& part : dir) {
        partial /= part;
        if (partial.empty() || partial == partial.root_path()) continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            *err = Reason("cannot create folder", partial, errno);
            return false;
        }
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *err = "not a folder: " + dir.string();
        return false;
    }
    return true;
}

bool WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                     std::string* err) {
    std::string suffix = RandomHex(8);
    if (suffix.empty()) {
        *err = "no random bytes for a temporary file name";
        return false;
    }
    std::filesystem::path tmp = path;
    tmp += ".tmp-" + suffix;
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        *err = Reason("cannot create", tmp, errno);
        return false;
    }
    bool ok = ::fchmod(fd, mode) == 0;  // the umask may have narrowed it
    int error = ok ? 0 : errno;
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (ok && left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            error = n < 0 ? errno : EIO;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        *err = Reason("cannot write", path, error);
    }
    return ok;
}

bool ReadSmallFile(const std::filesystem::path& path, std::size_t max_size, std::string* out,
                   std::string* err) {
    err->clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) *err = Reason("cannot open", path, errno);
        return false;
    }
    std::string data;
    char buf[8192];
    bool ok = true;
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *err = Reason("cannot read", path, errno);
            ok = false;
            break;
        }
        if (n == 0) break;
        if (data.size() + static_cast<std::size_t>(n) > max_size) {
            *err = "file too large: " + path.string();
            ok = false;
            break;
        }
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (ok) *out = std::move(data);
    return ok;
}

}  // namespace sandbox
