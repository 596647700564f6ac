// One upload as the dialog and zolvane-cli make it: the storage settings are read once for the
// upload and handed to the storage client, which reads none itself.
#pragma once

#include "platform/qiniu/qiniu.h"

// Qiniu_Io_PutFile after pointing the client at the upload_url setting (when set; else the zone's
// host) and the ca_file setting. Settings that cannot be read fail with Qiniu_Err_Settings and
// their message, which stays valid until this thread's next call; nothing is sent then.
Qiniu_Error UploadLocalFile(Qiniu_Client* client, Qiniu_Io_PutRet* ret, const char* uptoken,
                            const char* key, const char* localFile, Qiniu_Io_PutExtra* extra);
