#include "sandbox/object_store.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstring>

#include "sandbox/etag.h"
#include "sandbox/hex.h"
#include "sandbox/files.h"
#include "sandbox/random.h"

namespace sandbox {
namespace {

constexpr std::size_t kWriteBuffer = 1 << 20;

}  // namespace

std::string ObjectFileName(std::string_view key) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(key.data(), key.size(), md, &len, EVP_sha256(), nullptr) != 1) {
        // Without a hash no safe name exists; callers treat "" as a failure.
        return {};
    }
    return sandbox::HexText(md, len);
}

PendingObject::~PendingObject() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
}

bool PendingObject::Open(const std::filesystem::path& dir, std::string* err) {
    std::string suffix = RandomHex(12);
    if (suffix.empty()) {
        *err = "no random bytes for a temporary file name";
        return false;
    }
    path_ = dir / (".upload-" + suffix);
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        *err = "cannot create " + path_.string() + ": " + std::strerror(errno);
        path_.clear();
        return false;
    }
    buffer_.reserve(kWriteBuffer);
    return true;
}

bool PendingObject::Write(const char* data, std::size_t size) {
    if (fd_ < 0 || failed_) return false;
    // Large pieces go straight to the file: a copy through the buffer would buy nothing.
    if (buffer_.empty() && size >= kWriteBuffer / 4) {
        size_ += size;
        return WriteAll(data, size);
    }
    size_ += size;
    while (size > 0) {
        std::size_t n = std::min(size, kWriteBuffer - buffer_.size());
        buffer_.append(data, n);
        data += n;
        size -= n;
        if (buffer_.size() == kWriteBuffer && !Flush()) return false;
    }
    return true;
}

bool PendingObject::WriteAll(const char* p, std::size_t left) {
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed_ = true;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

bool PendingObject::Flush() {
    if (!WriteAll(buffer_.data(), buffer_.size())) return false;
    buffer_.clear();
    return true;
}

bool PendingObject::AppendFile(const std::filesystem::path& from) {
    if (fd_ < 0 || failed_ || !Flush()) return false;
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    bool ok = true;
    bool in_kernel = true;  // copy_file_range until the file system says it cannot
    std::string buf;
    while (true) {
        ssize_t n = -1;
        if (in_kernel) {
            n = ::copy_file_range(in, nullptr, fd_, nullptr, 1 << 30, 0);
            if (n < 0 &&
                (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                in_kernel = false;
                continue;
            }
        } else {
            if (buf.empty()) buf.resize(1 << 20);
            n = ::read(in, buf.data(), buf.size());
            if (n > 0 && !WriteAll(buf.data(), static_cast<std::size_t>(n))) n = -1;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        size_ += static_cast<std::uint64_t>(n);
    }
    ::close(in);
    if (!ok) failed_ = true;
    return ok;
}

bool PendingObject::Finish() {
    if (fd_ < 0 || failed_) return false;
    bool ok = Flush();
    if (::close(fd_) != 0) ok = false;
    fd_ = -1;
    return ok;
}

bool ObjectStore::Init(std::string* err) { return MakeDirs(dir_, err); }

ObjectStore::Commit ObjectStore::Put(PendingObject* pending, const std::string& key,
                                     const std::string& etag, bool insert_only, std::string* err) {
    const std::string name = ObjectFileName(key);
    if (name.empty()) {
        *err = "cannot hash the key";
        return Commit::kFailed;
    }
    const std::filesystem::path data_path = dir_ / (name + ".data");
    const std::filesystem::path key_path = dir_ / (name + ".key");

    std::lock_guard<std::mutex> lock(mutex_);
    if (insert_only && ::access(data_path.c_str(), F_OK) == 0) {
        return EtagOfFile(data_path) == etag ? Commit::kSameContent : Commit::kExists;
    }
    // The key goes first: a data file is only ever beside the key it belongs to.
    if (!WriteFileAtomic(key_path, key, 0600, err)) return Commit::kFailed;
    if (::rename(pending->path().c_str(), data_path.c_str()) != 0) {
        *err = "cannot store " + data_path.string() + ": " + std::strerror(errno);
        return Commit::kFailed;
    }
    pending->Disown();
    return Commit::kStored;
}

std::filesystem::path ObjectStore::Locate(const std::string& key) const {
    const std::string name = ObjectFileName(key);
    if (name.empty()) return {};
    std::string stored_key, err;
    if (!ReadSmallFile(dir_ / (name + ".key"), key.size() + 1, &stored_key, &err) ||
        stored_key != key) {
        return {};
    }
    std::filesystem::path data_path = dir_ / (name + ".data");
    return ::access(data_path.c_str(), F_OK) == 0 ? data_path : std::filesystem::path();
}

bool ObjectStore::Read(const std::string& key, std::string* content) const {
    std::filesystem::path path = Locate(key);
    std::string err;
    return !path.empty() && ReadSmallFile(path, SIZE_MAX, content, &err);
}

}  // namespace sandbox
