// Which of the storage service's two uploads a file takes.
#pragma once

#include <cstdint>

enum class UploadPath {
    kAuto,       // by size: up to the resumable_threshold setting the form upload, above it parts
    kForm,       // the form upload whatever the size
    kResumable,  // the resumable multipart upload whatever the size
};

// Whether a file of size bytes goes in parts: above threshold, unless the path is forced.
bool UsesResumableUpload(std::int64_t size, std::int64_t threshold, UploadPath path);
