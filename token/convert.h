// Conversions between the ANSI code page (the locale's character set), UTF-8 and wide text.
// None of them reports errors: what cannot be converted is replaced, and a failed conversion
// gives an empty string.
#pragma once

#include <string>

std::string AnsiToUtf8(const char* ansi);
std::string Utf8ToAnsi(const char* utf8);
std::string WideToAnsi(const wchar_t* wide);
// Stops at the first NUL of the string.
std::wstring AnsiToWide(std::string ansi);
