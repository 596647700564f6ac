// The upload report on standard output, shared by the dialog and zolvane-cli. Each call flushes,
// so the lines reach a pipe or a file in order with whatever else the process prints. Every text
// printed has its control characters escaped (EscapeControls), so that neither a file name nor a
// peer's answer can drive the terminal.
#pragma once

#include "upload/upload_job.h"

void PrintUploadSuccess(const char* localFile, const char* key);
void PrintUploadError(const char* localFile, const char* key);
// The error code and message, then the last storage response's header block and body as the
// client held them.
void PrintErrorReport(const UploadResult& result);
