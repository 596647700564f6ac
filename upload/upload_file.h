// One upload as the dialog and zolvane-cli make it: the storage settings are read once for the
// upload and handed to the storage client, which reads none itself; the file's size chooses
// between the form upload and the resumable multipart upload.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/qiniu/qiniu.h"

enum class UploadPath {
    kAuto,       // by size: up to the resumable_threshold setting the form upload, above it parts
    kForm,       // Qiniu_Io_PutFile whatever the size
    kResumable,  // Qiniu_Rio_PutFile whatever the size
};

struct UploadOptions {
    UploadPath path = UploadPath::kAuto;
    // Called now and then from inside the upload with notifyRecvr, the bytes sent so far and the
    // total. Parts stored by an earlier, interrupted upload of the file count as sent.
    void (*notify)(void* recvr, std::int64_t sent, std::int64_t total) = nullptr;
    void* notifyRecvr = nullptr;
    // Set non-zero from any thread or a signal handler to cancel either upload: it then fails
    // with Qiniu_Err_Cancelled ("cancelled") within a second, keeping a resumable upload's record.
    const std::atomic<int>* cancel = nullptr;
    int partsInFlight = 0;  // 0: the upload_threads setting
};

// Whether a file of size bytes goes in parts: above threshold, unless the path is forced.
bool UsesResumableUpload(std::int64_t size, std::int64_t threshold, UploadPath path);

// The form upload or the resumable upload of localFile, after pointing the client at the
// upload_url setting (when set; else the zone's host) and the ca_file setting. Results, messages
// and response buffers are those of the storage client, alike for both paths. Settings that
// cannot be read fail with Qiniu_Err_Settings and their message, which stays valid until this
// thread's next call; nothing is sent then. options may be null: chosen by size, no progress.
Qiniu_Error UploadLocalFile(Qiniu_Client* client, Qiniu_Io_PutRet* ret, const char* uptoken,
                            const char* key, const char* localFile, const UploadOptions* options);
