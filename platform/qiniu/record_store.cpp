#include "platform/qiniu/record_store.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/qiniu/multipart_request.h"
#include "platform/qiniu/part_digest.h"

namespace qiniu {

namespace {

std::string ErrnoText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

std::string Sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        return {};
    }
    return LowerHex(digest, length);
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string DirOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

}  // namespace

std::string DefaultRecordDir() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return std::string(state) + "/zolvane/uploads";
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0')
        return std::string(home) + "/.local/state/zolvane/uploads";
    return {};
}

std::string RecordFileName(std::string_view host, std::string_view bucket,
                           const std::optional<std::string>& utf8_key,
                           std::string_view absolute_path) {
    // The encoded key is "~" for none and never "~" for a key, so the two cannot meet; NUL cannot
    // occur inside any of the parts, so no two different tuples make the same text.
    // The encoded key lives in a variable of its own: a temporary inside the loop's list would be
    // gone before the loop reads it.
    const std::string encoded_key = EncodedKey(utf8_key);
    std::string text;
    for (std::string_view part : {host, bucket, std::string_view(encoded_key), absolute_path}) {
        text.append(part);
        text.push_back('\0');
    }
    return Sha256Hex(text) + ".json";
}

bool EnsureRecordDir(const std::string& dir, std::string* err) {
    if (dir.empty() || dir[0] != '/') {
        *err =
            "no folder for resume records: neither XDG_STATE_HOME nor HOME names an absolute "
            "folder";
        return false;
    }
    for (std::size_t at = 1; at <= dir.size(); ++at) {
        if (at != dir.size() && dir[at] != '/') continue;
        std::string prefix = dir.substr(0, at);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            *err = "cannot make the folder for resume records " + prefix + ": " + ErrnoText(errno);
            return false;
        }
    }
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *err = "the folder for resume records " + dir + " is not a folder";
        return false;
    }
    return true;
}

bool SaveRecord(const std::string& path, const ResumeRecord& record, std::string* err) {
    const std::string aside = path + ".new";
    int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *err = "cannot write the resume record " + aside + ": " + ErrnoText(errno);
        return false;
    }
    bool ok = WriteAll(fd, RecordToJson(record)) && ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(aside.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(aside.c_str());
        *err = "cannot write the resume record " + path + ": " + ErrnoText(error);
        return false;
    }
    // The rename itself reaches the disk with the folder's entry.
    int dir = ::open(DirOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return true;
}

LoadResult LoadRecord(const std::string& path, ResumeRecord* record, std::string* err) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return LoadResult::kNone;
        *err = "cannot read the resume record " + path + ": " + ErrnoText(errno);
        return LoadResult::kUnusable;
    }
    std::string text;
    char buffer[16384];
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    while (ok) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        // 10,000 parts take about 2 MB; anything far larger is not a record of ours.
        if (text.size() > (16u << 20)) ok = false;
    }
    ::close(fd);
    if (!ok) {
        *err = "cannot read the resume record " + path;
        return LoadResult::kUnusable;
    }
    if (!RecordFromJson(text, record, err)) return LoadResult::kUnusable;
    return LoadResult::kLoaded;
}

bool RemoveRecord(const std::string& path) {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace qiniu
