// The storage step of an upload: the client pointed at the upload host and trust store the
// settings name, and the file sent by the path its size chooses. Inside upload/ only: the
// front-ends call the whole job (upload_job.h) and see no storage client.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/qiniu/qiniu.h"
#include "settings/settings.h"
#include "upload/upload_job.h"
#include "upload/upload_path.h"

struct UploadOptions {
    UploadPath path = UploadPath::kAuto;
    // Called now and then from inside the upload with notifyRecvr, the bytes sent so far and the
    // total. Parts stored by an earlier, interrupted upload of the file count as sent.
    void (*notify)(void* recvr, std::int64_t sent, std::int64_t total) = nullptr;
    // Called with notifyRecvr while the parts an earlier upload stored are read again, before
    // any is sent, to see that the file still holds them: bytes checked so far and their total.
    void (*notifyCheck)(void* recvr, std::int64_t checked, std::int64_t total) = nullptr;
    void* notifyRecvr = nullptr;
    // Set non-zero from any thread or a signal handler to cancel either upload: it then fails
    // with Qiniu_Err_Cancelled ("cancelled") within a second, keeping a resumable upload's record.
    const std::atomic<int>* cancel = nullptr;
    // Shared with the other uploads of one command: connections and rate for them all together,
    // in place of the settings' own cap. Null: this upload alone.
    Qiniu_Budget* budget = nullptr;
    // The file's size when the caller already knows it (a walk listed it): it chooses the path,
    // and the file is not opened for that. -1: the file is looked at.
    std::int64_t size = -1;
    // Non-zero: localFile is a file a walk found, below the folder named by this many bytes at
    // its start, and no link below that folder is followed (Qiniu_Io_PutExtra::walkedRoot).
    std::size_t walkedRoot = 0;
};

// The form upload or the resumable upload of localFile, after pointing the client at the
// upload_url setting (when set; else the zone's host) and the ca_file setting, its rate capped by
// the upload_rate_limit setting. Results, messages and response buffers are those of the storage
// client, alike for both paths. options may be null: chosen by size, no progress.
Qiniu_Error UploadLocalFile(Qiniu_Client* client, Qiniu_Io_PutRet* ret, const Settings& settings,
                            const char* uptoken, const char* key, const char* localFile,
                            const UploadOptions* options);

// What the front-ends get of a storage step that ran: its code and message, and when it failed
// the last response the client held, for the error report.
UploadResult StorageResult(const Qiniu_Error& error, Qiniu_Client* client);

// A file refused before anything of it went to storage: the code and why, and no response.
UploadResult RefusedUpload(int code, std::string why);
