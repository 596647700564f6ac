#include "upload/upload_report.h"

#include <cstdio>
#include <string>

#include "platform/os/os.h"
#include "upload/terminal_text.h"

namespace {

// An absent key or file name prints as "(null)", as the C library on the original platform does,
// instead of being undefined behaviour. Control characters are shown escaped: a file name or key
// may come from anywhere, and the header and body come from the peer.
std::string Printable(const char* text) { return text ? EscapeControls(text) : "(null)"; }

// The names are the user's, in the ANSI code page; the rest of the lines are UTF-8 (the storage
// client's message, the service's answer). Each goes out as the stream's reader reads it.
void ReportLine(const char* localFile, const char* key, const char* outcome) {
    os::WriteText(stdout, "Upload File ");
    os::WriteText(stdout, Printable(localFile), os::TextForm::kAnsi);
    os::WriteText(stdout, " To ");
    os::WriteText(stdout, Printable(key), os::TextForm::kAnsi);
    os::WriteText(stdout, std::string(": ") + outcome + ".\n");
}

}  // namespace

void PrintUploadSuccess(const char* localFile, const char* key) {
    ReportLine(localFile, key, "success");
}

void PrintUploadError(const char* localFile, const char* key) {
    ReportLine(localFile, key, "error");
}

void PrintErrorReport(const UploadResult& result) {
    os::WriteText(stdout, "\nerror code: " + std::to_string(result.code) +
                              ", message: " + EscapeControls(result.message) + "\n" +
                              "response header:\n" + EscapeControls(result.responseHeader) +
                              "response body:\n" + EscapeControls(result.responseBody) + "\n\n\n");
}
