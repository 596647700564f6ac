// Access lists of the tests' files opened to others, as a careless copy or share would leave them.
#pragma once

#include <windows.h>

#include <filesystem>

namespace zolvane_test {

// Adds an entry to the access list of a file or folder that grants Everyone `rights`.
void GrantEveryone(const std::filesystem::path& path, DWORD rights);

}  // namespace zolvane_test
