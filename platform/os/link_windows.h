// What the Windows sources of platform/os (os_windows.cpp, walk_windows.cpp) share about links,
// so that the walk and the opening of what it found take the same things for links.
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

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

}  // namespace os
