#include "upload/upload_report.h"

#include <cstdio>
#include <string>

#include "upload/terminal_text.h"

namespace {

// An absent key or file name prints as "(null)", as the C library on the original platform does,
// instead of being undefined behaviour. Control characters are shown escaped: a file name or key
// may come from anywhere, and the header and body come from the peer.
std::string Printable(const char* text) { return text ? EscapeControls(text) : "(null)"; }

std::string Printable(Qiniu_Buffer* buffer) {
    return EscapeControls(
        std::string_view(Qiniu_Buffer_CStr(buffer), buffer->buf ? buffer->len : 0));
}

}  // namespace

void PrintUploadSuccess(const char* localFile, const char* key) {
    std::printf("Upload File %s To %s: success.\n", Printable(localFile).c_str(),
                Printable(key).c_str());
    std::fflush(stdout);
}

void PrintUploadError(const char* localFile, const char* key) {
    std::printf("Upload File %s To %s: error.\n", Printable(localFile).c_str(),
                Printable(key).c_str());
    std::fflush(stdout);
}

void PrintErrorReport(Qiniu_Client* client, Qiniu_Error error) {
    std::printf("\nerror code: %d, message: %s\n", error.code, Printable(error.message).c_str());
    std::printf("response header:\n%s", Printable(&client->respHeader).c_str());
    std::printf("response body:\n%s", Printable(&client->b).c_str());
    std::printf("\n\n\n");
    std::fflush(stdout);
}
