#include "platform/mfc/trace.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/mfc/cstring.h"
#include "platform/mfc/ui_seam.h"

const CTraceCategory traceAppMsg = {"traceAppMsg"};

namespace {

CString FormatNarrow(LPCSTR format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed < 0) {
        return CString();
    }
    std::vector<char> buffer(static_cast<size_t>(needed) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    return CString(buffer.data());
}

}  // namespace

void AfxTrace(LPCSTR format, ...) {
    va_list args;
    va_start(args, format);
    const CString text = FormatNarrow(format, args);
    va_end(args);
    mfc_impl::Seam().Trace(text);
}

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

void UiSeam::AssertionFailed(const char* file, int line) {
    AfxTrace(traceAppMsg, 0, L"assertion failed: %hs(%d)\n", file, line);
}

}  // namespace mfc_impl
