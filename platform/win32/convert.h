// Conversions between the ANSI code page (the locale's character set), UTF-8 and wide text.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/win32.h"

// The measure-then-convert pair every caller of the code-page calls goes through. Each converts
// the whole text (embedded NULs included); empty input gives empty output. False, with *out
// emptied, when the code-page layer refuses the text: an unknown code page, a text longer than an
// int can count, or, with MB_ERR_INVALID_CHARS, a byte sequence the code page does not define.
// Without that flag what cannot be converted is replaced, as the code-page calls do.
bool BytesToWide(UINT codePage, DWORD flags, std::string_view bytes, std::wstring* out);
bool WideToBytes(UINT codePage, std::wstring_view wide, std::string* out);
// WideToBytes for text that must not change on the way (an object key, a file name): also false
// when a character has no form in the code page, which the code-page call would replace or, on
// Windows, write as a look-alike (best fit). The one exact narrowing of the program
// (codepage::NarrowExactly, which platform/os follows too).
bool WideToBytesExact(UINT codePage, std::wstring_view wide, std::string* out);
// The text in the code page with each character it has no exact form for written as \uXXXX
// (\UXXXXXXXX beyond U+FFFF): how a refused name is shown (codepage::EscapeUnrepresentable,
// which platform/os shows walked names by too).
std::string WideToBytesEscaped(UINT codePage, std::wstring_view wide);

// The four conversions of the application. None of them reports errors: what cannot be converted
// is replaced, and a failed conversion gives an empty string.
std::string AnsiToUtf8(const char* ansi);
// AnsiToUtf8 for text that must not change on the way: false, with *utf8 emptied, when the text
// holds a byte sequence the ANSI code page does not define (a stray byte, a sequence cut short).
// The whole text is converted, embedded NULs included.
bool AnsiToUtf8Strict(std::string_view ansi, std::string* utf8);
std::string Utf8ToAnsi(const char* utf8);
std::string WideToAnsi(const wchar_t* wide);
// Stops at the first NUL of the string.
std::wstring AnsiToWide(std::string ansi);
