#include "upload/upload_report.h"

#include <cstdio>
#include <string>

#include "upload/terminal_text.h"

namespace {

// An absent key or file name prints as "(null)", as the C library on the original platform does,
// instead of being undefined behaviour. Control characters are shown escaped: a file name or key
// may come from anywhere, and the header and body come from the peer.
std::string Printable(const char* text) { return text ? EscapeControls(text) : "(null)"; }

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

void PrintErrorReport(const UploadResult& result) {
    std::printf("\nerror code: %d, message: %s\n", result.code,
                EscapeControls(result.message).c_str());
    std::printf("response header:\n%s", EscapeControls(result.responseHeader).c_str());
    std::printf("response body:\n%s", EscapeControls(result.responseBody).c_str());
    std::printf("\n\n\n");
    std::fflush(stdout);
}
