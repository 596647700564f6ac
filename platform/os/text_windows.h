// Text between Windows' wide form and the program's narrow forms, for the Windows sources of
// platform/os (os_windows.cpp, access_windows.cpp, entry_windows.cpp, walk_windows.cpp)
// only.
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

#include <string>
#include <string_view>

namespace os {

// Wide text as UTF-8.
std::string Utf8(std::wstring_view wide);

// The system's words for an error, in UTF-8, without the line end it ends with.
std::string ErrorText(DWORD error);
std::string LastErrorText();

// A path the program made (UTF-8), as the system takes it; false, saying why, when it is no
// UTF-8.
bool PathOf(std::string_view utf8, std::wstring* wide, std::string* err);
// The same for a path a user named for an upload, which is in the ANSI code page.
bool AnsiPathOf(std::string_view ansi, std::wstring* wide, std::string* err);

// Wide text in the ANSI code page exactly, or false (with *ansi emptied) when a character has no
// form there: neither the default character nor a look-alike may stand for it, since either
// would name another file or object than the one the user meant.
bool ExactAnsi(std::wstring_view wide, std::string* ansi);

// A path as the system's calls take it at any length: one too long for the old limit of 260
// characters (MAX_PATH) made absolute and given the \\?\ prefix, which lifts the limit;
// others as they are, so that short paths keep the forms they always had (NUL, relative paths).
std::wstring SystemPath(std::wstring wide);

}  // namespace os
