#include "platform/mfc/trace.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/mfc/cstring.h"
#include "platform/mfc/ui_seam.h"
#include "token/convert.h"

const CTraceCategory traceAppMsg = {"traceAppMsg"};

void AfxTrace(const CTraceCategory& /*category*/, UINT /*level*/, LPCWSTR format, ...) {
    va_list args;
    va_start(args, format);
    CString text;
    text.FormatV(format, args);
    va_end(args);
    mfc_impl::Seam().Trace(text);
}

void AfxAssertFailedLine(const char* file, int line) {
    mfc_impl::Seam().AssertionFailed(file, line);
}

namespace mfc_impl {

void UiSeam::Trace(const CString& text) {
    const std::string narrow = WideToAnsi(text);
    std::fprintf(stderr, "[trace] %s", narrow.c_str());
    if (narrow.empty() || narrow.back() != '\n') {
        std::fputc('\n', stderr);
    }
    std::fflush(stderr);
}

void UiSeam::AssertionFailed(const char* file, int line) {
    AfxTrace(traceAppMsg, 0, L"assertion failed: %hs(%d)\n", file, line);
}

}  // namespace mfc_impl
