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

// TRACE(category, level, format, ...), the form the program uses; the format is wide and follows
// CString::Format. Categories and levels are not filtered.
void AfxTrace(const CTraceCategory& category, UINT level, LPCWSTR format, ...);

#define TRACE(...) ::AfxTrace(__VA_ARGS__)

void AfxAssertFailedLine(const char* file, int line);

#define ASSERT(f)                                            \
    do {                                                     \
        if (!(f)) ::AfxAssertFailedLine(__FILE__, __LINE__); \
    } while (0)
