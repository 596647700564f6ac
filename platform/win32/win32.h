// The handful of Win32 types and text calls that the application code is written against.
#pragma once

#ifdef _WIN32
// On Windows the system's own types, constants and text calls stand under these names.
#include <windows.h>
#else
#include <cstdint>

using BOOL = int;
using UINT = unsigned int;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LPCSTR = const char*;
using LPSTR = char*;
using LPCWSTR = const wchar_t*;
using LPWSTR = wchar_t*;
using LPBOOL = BOOL*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Code pages. CP_ACP and CP_THREAD_ACP are the locale's character set (the C/POSIX locale counts
// as UTF-8); numbered code pages such as 936 map to their iconv names.
constexpr UINT CP_ACP = 0;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_UTF8 = 65001;

// MultiByteToWideChar fails (returns 0) on input the code page does not define, instead of
// replacing it.
constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
// WideCharToMultiByte into UTF-8 fails (returns 0) on a wide value that is no character, instead
// of replacing it. As on Windows, only UTF-8 takes it.
constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;
// WideCharToMultiByte writes the default character, never a look-alike, for a character the code
// page lacks. These calls never write look-alikes; the flag is taken, as on Windows by every code
// page but UTF-8, so that code written for Windows' calls runs on these unchanged.
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x00000400;

// Both return the number of units written (or needed, when the output size is 0), counting the
// terminator when the input length is -1; 0 on failure: a null input, a length of 0 or below -1,
// an output buffer too small, an unknown code page, or flags other than 0. What cannot be
// converted is replaced rather than reported: a byte sequence the code page does not define
// decodes to U+FFFD; a character the code page lacks encodes to lpDefaultChar's bytes or '?', and
// to U+FFFD in UTF-8, whose only gaps are wide values that are no character (surrogates, values
// beyond U+10FFFF). A wide unit is a whole code point here (wchar_t is 32 bits), so counts of wide
// units differ from Windows' for characters beyond U+FFFF.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);
// As on Windows, fails for UTF-8 (CP_UTF8, or CP_ACP in a UTF-8 locale) when lpDefaultChar,
// lpUsedDefaultChar or WC_NO_BEST_FIT_CHARS is given, and for other code pages when
// WC_ERR_INVALID_CHARS is.
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        LPBOOL lpUsedDefaultChar);
#endif  // _WIN32

// The iconv name of the character set a code page stands for ("UTF-8", "GBK", ...), or an empty
// string for a code page we do not know. For CP_ACP and CP_THREAD_ACP it is the current locale's
// character set, valid until the locale changes; on Windows, the system's ANSI code page's (a
// number without a name here reads "CP" and the number).
const char* CodePageCharset(UINT CodePage);
