// The one upload both front-ends call. It reads the settings once, fetches the upload token,
// points the storage client at the upload host, sends the file by the form or the resumable
// upload, reports progress and honours a cancel; one result comes back, which the dialog turns
// into its boxes and zolvane-cli into its lines and exit statuses. Nothing here prints.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "token/parking_lot.h"
#include "upload/upload_path.h"
#include "upload/upload_text.h"

struct UploadJob {
    UploadText key;
    UploadText localFile;
    int lot = kDefaultParkingLot;
    UploadPath path = UploadPath::kAuto;
    // Bytes per second for the whole upload, in place of the upload_rate_limit setting; 0: no
    // limit. Unset: the setting's.
    std::optional<std::int64_t> rateLimit;
};

// What the job tells its front-end while it runs, on the job's thread.
class UploadObserver {
public:
    virtual ~UploadObserver() = default;
    // A config file holds the parameter key where others can reach it; once per file, before
    // anything is sent.
    virtual void OnWarning(const std::string& /*warning*/) {}
    // The token came: the file starts to go.
    virtual void OnTransferStart() {}
    // Before a resumed upload sends anything, it reads the parts an earlier run stored again, to
    // see that the file still holds them (a second or two per GiB): bytes checked so far, of the
    // bytes of those parts. From (0, total) to (total, total), unless cancelled meanwhile; then
    // OnProgress follows.
    virtual void OnCheckProgress(std::int64_t /*checked*/, std::int64_t /*total*/) {}
    // Bytes of the file stored so far, parts stored by an earlier run included, of its size.
    virtual void OnProgress(std::int64_t /*sent*/, std::int64_t /*total*/) {}
};

struct UploadResult {
    enum class Outcome {
        kBadSettings,     // a setting is missing or malformed; why says which
        kNoToken,         // no usable token came; why says why
        kCancelledEarly,  // cancelled after the token came, before the file went
        kUploaded,        // the upload ran or was refused: code and message say how it went
    };
    Outcome outcome = Outcome::kNoToken;
    std::string why;  // never holds the parameter key or a token
    // For kBadSettings and kNoToken: why in one line for a message box (设置缺失：record_host（…）,
    // the transport's message), in UTF-8 as the settings' texts and the server's answer are;
    // never the parameter key or a token either.
    std::string reason;
    // The storage client's result: 200, an HTTP status of the service, or one of its own codes.
    int code = 0;
    std::string message;
    // The last storage response as the client held it, for the error report; empty on success.
    std::string responseHeader;
    std::string responseBody;

    bool Succeeded() const { return outcome == Outcome::kUploaded && code == 200; }
    // The upload stopped because it was cancelled while the file was going.
    bool CancelledInTransfer() const;
};

// The storage client, zone selected, from construction to destruction: the dialog keeps one for
// its lifetime, zolvane-cli one for its upload.
class Uploader {
public:
    Uploader();
    ~Uploader();
    Uploader(const Uploader&) = delete;
    Uploader& operator=(const Uploader&) = delete;

    // One upload at a time. observer may be null; cancel, set non-zero from any thread or a
    // signal handler, stops the job within a second (a resumable upload keeps its record).
    UploadResult Run(const UploadJob& job, UploadObserver* observer,
                     const std::atomic<int>* cancel);

private:
    struct Client;
    std::unique_ptr<Client> client_;
};
