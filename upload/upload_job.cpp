#include "upload/upload_job.h"

#include <vector>

#include "platform/qiniu/qiniu.h"
#include "settings/settings.h"
#include "token/upload_token.h"
#include "upload/upload_file.h"
#include "upload/upload_settings.h"

namespace {

void Notify(void* recvr, std::int64_t sent, std::int64_t total) {
    static_cast<UploadObserver*>(recvr)->OnProgress(sent, total);
}

void NotifyCheck(void* recvr, std::int64_t checked, std::int64_t total) {
    static_cast<UploadObserver*>(recvr)->OnCheckProgress(checked, total);
}

std::string Text(Qiniu_Buffer* buffer) {
    return std::string(Qiniu_Buffer_CStr(buffer), buffer->buf ? buffer->len : 0);
}

// A message box shows the reason as one line under its own text.
std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return text;
}

void Refuse(UploadResult* result, int code, const std::string& why) {
    result->code = code;
    result->message = why;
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
    std::string token;
    const ReplyObject reply = GetUploadToken(settings, job.lot, &result.why);
    if (!TokenOf(reply, &token)) {
        result.outcome = UploadResult::Outcome::kNoToken;
        if (result.why.empty()) result.why = WhyNoToken(reply);
        result.reason = OneLine(result.why);
        return result;
    }
    if (cancel != nullptr && cancel->load() != 0) {
        result.outcome = UploadResult::Outcome::kCancelledEarly;
        return result;
    }
    o.OnTransferStart();
    result.outcome = UploadResult::Outcome::kUploaded;
    // Text the locale cannot hold fails as the storage client fails a key that is no text in it:
    // after the token, before anything goes to storage.
    if (!job.key.refusal.empty()) {
        Refuse(&result, Qiniu_Err_InvalidKey, job.key.refusal);
        return result;
    }
    if (!job.localFile.refusal.empty()) {
        Refuse(&result, Qiniu_Err_LocalFile, job.localFile.refusal);
        return result;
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
    result.code = error.code;
    result.message = error.message != nullptr ? error.message : "";
    if (error.code != 200) {
        result.responseHeader = Text(&client_->client.respHeader);
        result.responseBody = Text(&client_->client.b);
    }
    return result;
}
