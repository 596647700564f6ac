#include "sandbox/multipart_uploads.h"

#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "sandbox/files.h"
#include "sandbox/random.h"

namespace sandbox {

bool MultipartUploads::Init(std::string* err) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    if (ec) {
        *err = "cannot clear " + dir_.string() + ": " + ec.message();
        return false;
    }
    return MakeDirs(dir_, err);
}

bool MultipartUploads::Create(const std::string& bucket, const std::optional<std::string>& key,
                              std::int64_t expire_at, std::string* id, std::string* err) {
    OpenUpload upload;
    upload.id = RandomHex(16);
    if (upload.id.empty()) {
        *err = "no random bytes for an upload id";
        return false;
    }
    upload.bucket = bucket;
    upload.key = key;
    upload.expire_at = expire_at;
    if (!MakeDirs(dir_ / upload.id, err)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    *id = upload.id;
    uploads_.emplace(upload.id, std::move(upload));
    return true;
}

OpenUpload* MultipartUploads::Lookup(const std::string& id, const std::string& bucket,
                                     const std::optional<std::string>& key) {
    auto it = uploads_.find(id);
    if (it == uploads_.end() || it->second.bucket != bucket || it->second.key != key) {
        return nullptr;
    }
    if (it->second.expire_at <= std::time(nullptr)) {
        RemoveLocked(id);
        return nullptr;
    }
    return &it->second;
}

void MultipartUploads::RemoveLocked(std::string id) {
    uploads_.erase(id);
    std::error_code ec;
    std::filesystem::remove_all(dir_ / id, ec);  // what cannot be removed now, Init removes
}

std::optional<OpenUpload> MultipartUploads::Find(const std::string& id, const std::string& bucket,
                                                 const std::optional<std::string>& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    OpenUpload* upload = Lookup(id, bucket, key);
    if (upload == nullptr) return std::nullopt;
    return *upload;
}

bool MultipartUploads::OpenPart(const std::string& id, PendingObject* pending, std::string* err) {
    // Under the lock, so that the upload's folder cannot go away between the check and the
    // file's creation.
    std::lock_guard<std::mutex> lock(mutex_);
    if (uploads_.count(id) == 0) {
        *err = "no such uploadId";
        return false;
    }
    return pending->Open(dir_ / id, err);
}

bool MultipartUploads::CommitPart(const std::string& id, int number, PendingObject* pending,
                                  StoredPart part) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = uploads_.find(id);
    if (it == uploads_.end()) return false;
    if (::rename(pending->path().c_str(), PartPath(id, number).c_str()) != 0) return false;
    pending->Disown();
    it->second.parts[number] = std::move(part);
    return true;
}

std::optional<OpenUpload> MultipartUploads::Take(const std::string& id, const std::string& bucket,
                                                 const std::optional<std::string>& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    OpenUpload* upload = Lookup(id, bucket, key);
    if (upload == nullptr) return std::nullopt;
    OpenUpload taken = std::move(*upload);
    uploads_.erase(id);
    return taken;
}

void MultipartUploads::Restore(OpenUpload upload) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string id = upload.id;
    uploads_.emplace(std::move(id), std::move(upload));
}

void MultipartUploads::Discard(const std::string& id) {
    std::error_code ec;
    std::filesystem::remove_all(dir_ / id, ec);
}

bool MultipartUploads::Abort(const std::string& id, const std::string& bucket,
                             const std::optional<std::string>& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Lookup(id, bucket, key) == nullptr) return false;
    RemoveLocked(id);
    return true;
}

void MultipartUploads::ExpireAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    while (!uploads_.empty()) RemoveLocked(uploads_.begin()->first);
}

int MultipartUploads::open_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(uploads_.size());
}

std::filesystem::path MultipartUploads::PartPath(const std::string& id, int number) const {
    return dir_ / id / std::to_string(number);
}

}  // namespace sandbox
