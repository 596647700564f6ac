// Text between Windows' wide form and the program's narrow forms, for the Windows sources of
// platform/os (os_windows.cpp, entry_windows.cpp) only.
#pragma once

#include <string>
#include <string_view>

namespace os {

// Wide text in the ANSI code page exactly, or false (with *ansi emptied) when a character has no
// form there: neither the default character nor a look-alike may stand for it, since either
// would name another file or object than the one the user meant.
bool ExactAnsi(std::wstring_view wide, std::string* ansi);

}  // namespace os
