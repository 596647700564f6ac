#include "platform/mfc/trace.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/mfc/cstring.h"
#include "platform/mfc/testing.h"
#include "platform/win32/convert.h"

const CTraceCategory traceAppMsg = {"traceAppMsg"};

namespace {

mfc_testing::TraceSink& Sink() {
    static mfc_testing::TraceSink sink;
    return sink;
}

int& AssertionFailures() {
    static int count = 0;
    return count;
}

void Emit(const CString& text) {
    if (Sink()) {
        Sink()(text);
        return;
    }
    const std::string narrow = WideToAnsi(text);
    std::fprintf(stderr, "[trace] %s", narrow.c_str());
    if (narrow.empty() || narrow.back() != '\n') {
        std::fputc('\n', stderr);
    }
    std::fflush(stderr);
}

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

void AfxTrace(LPCWSTR format, ...) {
    va_list args;
    va_start(args, format);
    CString text;
    text.FormatV(format, args);
    va_end(args);
    Emit(text);
}

void AfxTrace(LPCSTR format, ...) {
    va_list args;
    va_start(args, format);
    const CString text = FormatNarrow(format, args);
    va_end(args);
    Emit(text);
}

void AfxTrace(const CTraceCategory& /*category*/, UINT /*level*/, LPCWSTR format, ...) {
    va_list args;
    va_start(args, format);
    CString text;
    text.FormatV(format, args);
    va_end(args);
    Emit(text);
}

void AfxTrace(const CTraceCategory& /*category*/, UINT /*level*/, LPCSTR format, ...) {
    va_list args;
    va_start(args, format);
    const CString text = FormatNarrow(format, args);
    va_end(args);
    Emit(text);
}

void AfxAssertFailedLine(const char* file, int line) {
    ++AssertionFailures();
    AfxTrace("assertion failed: %s(%d)\n", file, line);
}

namespace mfc_testing {

void SetTraceSink(TraceSink sink) { Sink() = std::move(sink); }

int AssertionFailureCount() { return AssertionFailures(); }

}  // namespace mfc_testing
