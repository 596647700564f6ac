#include "sandbox/multipart_uploads.h"

#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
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

namespace {

std::uint64_t PartBytes(const OpenUpload& upload) {
    std::uint64_t sum = 0;
    for (const auto& [number, part] : upload.parts) sum += part.size;
    return sum;
}

}  // namespace

MultipartUploads::Outcome MultipartUploads::Create(const std::string& bucket,
                                                   const std::optional<std::string>& key,
                                                   std::int64_t expire_at, std::string* id,
                                                   std::string* err) {
    OpenUpload upload;
    upload.id = RandomHex(16);
    if (upload.id.empty()) {
        *err = "no random bytes for an upload id";
        return Outcome::kFailed;
    }
    upload.bucket = bucket;
    upload.key = key;
    upload.expire_at = expire_at;
    // The folder is made under the lock, so that the count cannot be passed meanwhile.
    std::lock_guard<std::mutex> lock(mutex_);
    RemoveExpiredLocked();
    if (static_cast<int>(uploads_.size()) >= limits_.max_open) return Outcome::kLimit;
    if (!MakeDirs(dir_ / upload.id, err)) return Outcome::kFailed;
    *id = upload.id;
    uploads_.emplace(upload.id, std::move(upload));
    return Outcome::kDone;
}

bool MultipartUploads::Reserve(std::uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    RemoveExpiredLocked();
    if (bytes > limits_.max_bytes || stored_ + reserved_ > limits_.max_bytes - bytes) return false;
    reserved_ += bytes;
    return true;
}

void MultipartUploads::Release(std::uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    reserved_ -= std::min(bytes, reserved_);
}

void MultipartUploads::RemoveExpiredLocked() {
    const std::int64_t now = std::time(nullptr);
    std::vector<std::string> expired;
    for (const auto& [id, upload] : uploads_) {
        if (upload.expire_at <= now) expired.push_back(id);
    }
    for (std::string& id : expired) RemoveLocked(std::move(id));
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
    auto it = uploads_.find(id);
    if (it == uploads_.end()) return;
    stored_ -= std::min(PartBytes(it->second), stored_);
    uploads_.erase(it);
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
    StoredPart& slot = it->second.parts[number];
    stored_ = stored_ - std::min(slot.size, stored_) + part.size;
    slot = std::move(part);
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

void MultipartUploads::Discard(const OpenUpload& upload) {
    std::error_code ec;
    std::filesystem::remove_all(dir_ / upload.id, ec);
    std::lock_guard<std::mutex> lock(mutex_);
    stored_ -= std::min(PartBytes(upload), stored_);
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

std::uint64_t MultipartUploads::bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stored_ + reserved_;
}

std::filesystem::path MultipartUploads::PartPath(const std::string& id, int number) const {
    return dir_ / id / std::to_string(number);
}

}  // namespace sandbox
