// What the Windows sources of platform/os (os_windows.cpp, walk_windows.cpp) share about links
// and the folders they hold, so that the walk and the opening of what it found take the same
// things for links and hold folders alike.
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

#include <string>

namespace os {

// A reparse point that stands for another file or folder (a symbolic link, a junction, a mount
// point) says so by this bit of its tag; the others (deduplicated, cloud or compressed files)
// are the file itself, read through a filter.
inline bool IsLink(DWORD attributes, DWORD tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag);
}

// The attributes of a handle opened with FILE_FLAG_OPEN_REPARSE_POINT, and whether it is a link.
// Without the tag, any reparse point is taken for a link: following one is what must not happen.
// False when not even the attributes can be read (GetLastError says why).
bool LinkInfoOf(HANDLE handle, DWORD* attributes, bool* link);

enum class Hold { kHeld, kLink, kNotFolder, kFailed };

// Opens the folder at wide (as SystemPath takes it) and holds it: without shared deletion, so
// that neither it nor a folder above it can be renamed or replaced until *held is closed.
// follow: through a link at its name, as for a root the user named; else a link is kLink, not
// entered. *held is open for kHeld only; kFailed leaves GetLastError saying why.
Hold HoldFolder(const std::wstring& wide, bool follow, HANDLE* held);

}  // namespace os
