// Objects of the storage endpoint, one file per key in <data_dir>/objects. A key is outside
// input, so it never becomes a path: the file is named by the SHA-256 of the key's bytes, and
// the key itself is kept beside it (<name>.key) to be checked on reading.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace sandbox {

// 64 lower-case hex characters for any key, the empty one included.
std::string ObjectFileName(std::string_view key);

// An upload being written to a temporary file in the store's folder.
class PendingObject {
public:
    PendingObject() = default;
    ~PendingObject();  // removes the temporary file unless it was committed
    PendingObject(const PendingObject&) = delete;
    PendingObject& operator=(const PendingObject&) = delete;

    bool Open(const std::filesystem::path& dir, std::string* err);
    bool is_open() const { return fd_ >= 0; }
    // Buffered; false when the disk refuses.
    bool Write(const char* data, std::size_t size);
    // Appends a whole file's bytes (copied by the kernel where it can); false when either file
    // fails.
    bool AppendFile(const std::filesystem::path& from);
    // Flushes and closes; false when the disk refuses.
    bool Finish();
    std::uint64_t size() const { return size_; }
    const std::filesystem::path& path() const { return path_; }
    void Disown() { path_.clear(); }

private:
    bool Flush();
    bool WriteAll(const char* data, std::size_t size);

    std::filesystem::path path_;
    int fd_ = -1;
    std::string buffer_;
    std::uint64_t size_ = 0;
    bool failed_ = false;
};

class ObjectStore {
public:
    explicit ObjectStore(std::filesystem::path dir) : dir_(std::move(dir)) {}

    bool Init(std::string* err);
    const std::filesystem::path& dir() const { return dir_; }

    enum class Commit {
        kStored,
        kSameContent,  // insert-only and the key already holds these bytes: nothing changed
        kExists,       // insert-only and the key holds other bytes
        kFailed,
    };
    // Puts a finished upload under key. etag is the upload's content hash.
    Commit Put(PendingObject* pending, const std::string& key, const std::string& etag,
               bool insert_only, std::string* err);

    // The file holding key's bytes; empty when there is no such object.
    std::filesystem::path Locate(const std::string& key) const;
    bool Read(const std::string& key, std::string* content) const;

private:
    std::filesystem::path dir_;
    std::mutex mutex_;  // makes "is it there? then put it" one step
};

}  // namespace sandbox
