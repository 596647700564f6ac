// Developer diagnostics: MFC's trace output and debug assertions. Trace lines go to standard
// error, prefixed with "[trace] ", converted to the ANSI code page; the user never sees them.
// Unlike MFC, both stay active in release builds, and a failed assertion is reported but never
// stops the program.
#pragma once

#include "platform/win32/winuser.h"

// A trace category; only its name is kept.
struct CTraceCategory {
    const char* m_strCategoryName;
};

extern const CTraceCategory traceAppMsg;

// The two forms the program uses: TRACE(format, ...) with a narrow format, read as the C
// library's printf does, and TRACE(category, level, format, ...) with a wide format, read as
// CString::Format does. Categories and levels are not filtered.
void AfxTrace(LPCSTR format, ...);
void AfxTrace(const CTraceCategory& category, UINT level, LPCWSTR format, ...);

#define TRACE(...) ::AfxTrace(__VA_ARGS__)

void AfxAssertFailedLine(const char* file, int line);

#define ASSERT(f)                                            \
    do {                                                     \
        if (!(f)) ::AfxAssertFailedLine(__FILE__, __LINE__); \
    } while (0)
