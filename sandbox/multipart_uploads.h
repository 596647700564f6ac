// The open multipart uploads (v2) of the storage endpoint: which exist, for which bucket and key,
// until when, and their parts. A part's bytes live in a file of its own under
// <objects>/.uploads/<uploadId>/, the rest in memory (a restarted sandbox knows no uploads, as
// if they had expired). Safe to use from every serving thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sandbox/object_store.h"

namespace sandbox {

struct StoredPart {
    std::uint64_t size = 0;
    std::string etag;           // the storage etag of the part's bytes
    std::string md5;            // lower-case hex
    std::int64_t put_time = 0;  // Unix seconds
    std::string blocks;         // SHA-1 of each 4 MiB block of the part, from its start
};

struct OpenUpload {
    std::string id;
    std::string bucket;
    std::optional<std::string> key;  // none: the object is named by its etag
    std::int64_t expire_at = 0;      // Unix seconds
    std::map<int, StoredPart> parts;
};

// What the open uploads may hold at once: an upload nobody completes or aborts stays until it
// expires, so without a bound a client could fill the disk with abandoned parts.
struct UploadLimits {
    int max_open = 1000;
    std::uint64_t max_bytes = 8ull << 30;  // parts stored and parts being received
};

class MultipartUploads {
public:
    MultipartUploads(std::filesystem::path dir, UploadLimits limits)
        : dir_(std::move(dir)), limits_(limits) {}

    // Makes the folder, removing what an earlier run left in it.
    bool Init(std::string* err);

    enum class Outcome { kDone, kLimit, kFailed };
    // A new upload, once expired ones are removed; kLimit when limits.max_open are open, kFailed
    // with *err when the disk refuses.
    Outcome Create(const std::string& bucket, const std::optional<std::string>& key,
                   std::int64_t expire_at, std::string* id, std::string* err);

    // Room for a part of `bytes` about to be received, once expired uploads are removed; false
    // when the open uploads would hold more than limits.max_bytes. Release gives it back once the
    // part is stored (its size then counts as stored) or dropped.
    bool Reserve(std::uint64_t bytes);
    void Release(std::uint64_t bytes);

    // A copy of the open upload `id` when it belongs to bucket and key and has not expired (an
    // expired one is removed on the way).
    std::optional<OpenUpload> Find(const std::string& id, const std::string& bucket,
                                   const std::optional<std::string>& key);

    // Starts receiving a part of an open upload into a temporary file beside its parts.
    bool OpenPart(const std::string& id, PendingObject* pending, std::string* err);
    // Puts a received part in place (replacing one of the same number); false when the upload
    // is no longer open.
    bool CommitPart(const std::string& id, int number, PendingObject* pending, StoredPart part);

    // Takes the upload out of the open ones (for completing it); its part files stay until
    // Discard, or Restore puts it back.
    std::optional<OpenUpload> Take(const std::string& id, const std::string& bucket,
                                   const std::optional<std::string>& key);
    void Restore(OpenUpload upload);
    // Removes the part files of a taken upload.
    void Discard(const OpenUpload& upload);

    // Removes the upload and its parts; false when there was none.
    bool Abort(const std::string& id, const std::string& bucket,
               const std::optional<std::string>& key);
    void ExpireAll();
    int open_count() const;
    std::uint64_t bytes() const;  // stored and reserved

    std::filesystem::path PartPath(const std::string& id, int number) const;

private:
    // Under mutex_: the upload when open and matching, removing it when expired.
    OpenUpload* Lookup(const std::string& id, const std::string& bucket,
                       const std::optional<std::string>& key);
    void RemoveLocked(std::string id);  // a copy: the map may hold the caller's reference
    void RemoveExpiredLocked();

    std::filesystem::path dir_;
    const UploadLimits limits_;
    mutable std::mutex mutex_;
    std::map<std::string, OpenUpload> uploads_;
    std::uint64_t stored_ = 0;    // parts of open and taken uploads
    std::uint64_t reserved_ = 0;  // parts being received
};

}  // namespace sandbox
