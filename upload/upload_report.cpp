#include "upload/upload_report.h"

#include <cstdio>

namespace {

// An absent key or file name prints as "(null)", as the C library on the original platform does,
// instead of being undefined behaviour.
const char* Printable(const char* text) { return text ? text : "(null)"; }

}  // namespace

void PrintUploadSuccess(const char* localFile, const char* key) {
    std::printf("Upload File %s To %s: success.\n", Printable(localFile), Printable(key));
    std::fflush(stdout);
}

void PrintUploadError(const char* localFile, const char* key) {
    std::printf("Upload File %s To %s: error.\n", Printable(localFile), Printable(key));
    std::fflush(stdout);
}

void PrintErrorReport(Qiniu_Client* client, Qiniu_Error error) {
    std::printf("\nerror code: %d, message: %s\n", error.code, Printable(error.message));
    std::printf("response header:\n%s", Qiniu_Buffer_CStr(&client->respHeader));
    std::printf("response body:\n%s", Qiniu_Buffer_CStr(&client->b));
    std::printf("\n\n\n");
    std::fflush(stdout);
}
