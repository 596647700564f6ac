#include "upload/upload_file.h"

#include <string>

#include "token/settings.h"

Qiniu_Error UploadLocalFile(Qiniu_Client* client, Qiniu_Io_PutRet* ret, const char* uptoken,
                            const char* key, const char* localFile, Qiniu_Io_PutExtra* extra) {
    thread_local std::string settingsError;
    Settings settings;
    if (!ReadSettings(&settings, &settingsError)) {
        if (ret != nullptr) *ret = Qiniu_Io_PutRet{};
        return Qiniu_Error{Qiniu_Err_Settings, settingsError.c_str()};
    }
    if (!Qiniu_Client_SetUpHost(client, settings.upload_url.c_str()) ||
        !Qiniu_Client_SetCaFile(client, settings.ca_file.c_str())) {
        if (ret != nullptr) *ret = Qiniu_Io_PutRet{};
        return Qiniu_Error{Qiniu_Err_Library, "out of memory"};
    }
    return Qiniu_Io_PutFile(client, ret, uptoken, key, localFile, extra);
}
