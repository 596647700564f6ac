#include "upload/upload_file.h"

#include <string>

#include "platform/os/os.h"

Qiniu_Error UploadLocalFile(Qiniu_Client* client, Qiniu_Io_PutRet* ret, const Settings& settings,
                            const char* uptoken, const char* key, const char* localFile,
                            const UploadOptions* options) {
    if (!Qiniu_Client_SetUpHost(client, settings.upload_url.c_str()) ||
        !Qiniu_Client_SetCaFile(client, settings.ca_file.c_str())) {
        if (ret != nullptr) *ret = Qiniu_Io_PutRet{};
        return Qiniu_Error{Qiniu_Err_Library, "out of memory"};
    }
    const UploadOptions none;
    const UploadOptions& o = options != nullptr ? *options : none;

    std::int64_t size = o.size;
    if (size < 0) {
        // A file whose size cannot be learnt goes by the path chosen for small files, which then
        // reports why, as always.
        os::File file;
        os::FileStamp stamp;
        std::string why;
        const bool sized =
            localFile != nullptr && os::OpenRegularFile(localFile, &file, &stamp, &why);
        size = sized ? stamp.size : 0;
    }
    if (UsesResumableUpload(size, settings.resumable_threshold, o.path)) {
        Qiniu_Rio_PutExtra extra{};
        extra.partsInFlight = static_cast<int>(settings.upload_threads);
        extra.notify = o.notify;
        extra.notifyCheck = o.notifyCheck;
        extra.notifyRecvr = o.notifyRecvr;
        extra.cancel = o.cancel;
        extra.bytesPerSecond = settings.upload_rate_limit;
        extra.budget = o.budget;
        extra.walkedRoot = o.walkedRoot;
        return Qiniu_Rio_PutFile(client, ret, uptoken, key, localFile, &extra);
    }
    Qiniu_Io_PutExtra extra{};
    extra.notify = o.notify;
    extra.notifyRecvr = o.notifyRecvr;
    extra.cancel = o.cancel;
    extra.bytesPerSecond = settings.upload_rate_limit;
    extra.budget = o.budget;
    extra.walkedRoot = o.walkedRoot;
    return Qiniu_Io_PutFile(client, ret, uptoken, key, localFile, &extra);
}

namespace {

std::string Text(Qiniu_Buffer* buffer) {
    return std::string(Qiniu_Buffer_CStr(buffer), buffer->buf ? buffer->len : 0);
}

}  // namespace

UploadResult StorageResult(const Qiniu_Error& error, Qiniu_Client* client) {
    UploadResult result = RefusedUpload(error.code, error.message != nullptr ? error.message : "");
    if (error.code != 200) {
        result.responseHeader = Text(&client->respHeader);
        result.responseBody = Text(&client->b);
    }
    return result;
}

UploadResult RefusedUpload(int code, std::string why) {
    UploadResult result;
    result.outcome = UploadResult::Outcome::kUploaded;
    result.code = code;
    result.message = std::move(why);
    return result;
}
