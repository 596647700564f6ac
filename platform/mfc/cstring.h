// CString: MFC's wide string class over std::wstring. Wide text is wchar_t, which is UTF-32 on
// Linux; narrow text given to the class is read in the ANSI code page (the locale's character
// set), as the Unicode build of MFC does.
#pragma once

#include <cstdarg>
#include <string>

#include "platform/win32/winuser.h"

class CString {
public:
    CString() = default;
    CString(const wchar_t* text);  // NOLINT: implicit, as in MFC
    CString(const char* text);     // NOLINT: narrow text in the ANSI code page

    CString& operator=(const wchar_t* text);
    // Converts from the ANSI code page; a null pointer gives an empty string.
    CString& operator=(const char* text);

    operator LPCWSTR() const { return m_str.c_str(); }  // NOLINT: implicit, as in MFC
    int GetLength() const { return static_cast<int>(m_str.size()); }
    bool IsEmpty() const { return m_str.empty(); }

    // Loads a string resource; FALSE (and an empty string) when there is none.
    BOOL LoadString(UINT nID);

    // printf formatting with the Windows meaning of the conversions in wide formats: %s and %c
    // take wide text, %hs, %hc, %S and %C narrow text, %I64d a 64-bit integer. Narrow arguments
    // are read in the C library's locale. A format that cannot be produced gives an empty string.
    void Format(LPCWSTR format, ...);
    void FormatV(LPCWSTR format, va_list args);

    // Direct access to the characters: the buffer holds at least nMinBufLength characters and a
    // terminator. ReleaseBuffer(-1) takes the length up to the first NUL.
    LPWSTR GetBuffer(int nMinBufLength);
    void ReleaseBuffer(int nNewLength = -1);

    friend bool operator==(const CString& a, const CString& b) { return a.m_str == b.m_str; }
    friend bool operator==(const CString& a, LPCWSTR b) { return a.m_str == (b ? b : L""); }
    friend bool operator==(LPCWSTR a, const CString& b) { return b == a; }

private:
    std::wstring m_str;
};

// The conversion Format applies to a format written for Windows' wide printf, so that glibc's
// vswprintf reads the arguments the same way. Exposed for tests.
std::wstring AfxTranslateWideFormat(LPCWSTR format);
