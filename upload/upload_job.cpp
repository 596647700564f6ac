#include "upload/upload_job.h"

#include "platform/qiniu/qiniu.h"
#include "settings/settings.h"
#include "upload/upload_file.h"
#include "upload/token_keeper.h"
#include "upload/upload_settings.h"

namespace {

void Notify(void* recvr, std::int64_t sent, std::int64_t total) {
    static_cast<UploadObserver*>(recvr)->OnProgress(sent, total);
}

void NotifyCheck(void* recvr, std::int64_t checked, std::int64_t total) {
    static_cast<UploadObserver*>(recvr)->OnCheckProgress(checked, total);
}

// A message box shows the reason as one line under its own text.
std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return text;
}

}  // namespace

struct Uploader::Client {
    Qiniu_Client client;
};

bool UploadResult::CancelledInTransfer() const {
    return outcome == Outcome::kUploaded && code == Qiniu_Err_Cancelled;
}

Uploader::Uploader() : client_(std::make_unique<Client>()) {
    Qiniu_Use_Zone_Huanan(0);
    Qiniu_Client_InitNoAuth(&client_->client, 1024);
}

Uploader::~Uploader() { Qiniu_Client_Cleanup(&client_->client); }

UploadResult Uploader::Run(const UploadJob& job, UploadObserver* observer,
                           const std::atomic<int>* cancel) {
    UploadObserver quiet;
    UploadObserver& o = observer != nullptr ? *observer : quiet;
    UploadResult result;

    Settings settings;
    SettingsError settingsError;
    if (!ReadUploadSettings({job.rateLimit, std::nullopt}, &settings, &settingsError,
                            [&](const std::string& warning) { o.OnWarning(warning); })) {
        result.outcome = UploadResult::Outcome::kBadSettings;
        result.why = std::move(settingsError.detail);
        result.reason = OneLine(std::move(settingsError.brief));
        return result;
    }
    TokenKeeper keeper(settings, job.lot);
    if (!keeper.Fetch(&result.why)) {
        result.outcome = UploadResult::Outcome::kNoToken;
        result.reason = OneLine(result.why);
        return result;
    }
    const std::string token = keeper.Current(nullptr);
    if (cancel != nullptr && cancel->load() != 0) {
        result.outcome = UploadResult::Outcome::kCancelledEarly;
        return result;
    }
    o.OnTransferStart();
    // Text the locale cannot hold fails as the storage client fails a key that is no text in it:
    // after the token, before anything goes to storage.
    if (!job.key.refusal.empty()) return RefusedUpload(Qiniu_Err_InvalidKey, job.key.refusal);
    if (!job.localFile.refusal.empty()) {
        return RefusedUpload(Qiniu_Err_LocalFile, job.localFile.refusal);
    }

    Qiniu_Io_PutRet putRet{};
    UploadOptions options;
    options.path = job.path;
    options.notify = Notify;
    options.notifyCheck = NotifyCheck;
    options.notifyRecvr = &o;
    options.cancel = cancel;
    const Qiniu_Error error =
        UploadLocalFile(&client_->client, &putRet, settings, token.c_str(), TextOrNull(job.key),
                        TextOrNull(job.localFile), &options);
    return StorageResult(error, &client_->client);
}
