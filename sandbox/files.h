// Small file operations of the sandbox's data folder, failures as values.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace sandbox {

// Creates dir and its parents; new folders get mode 0700.
bool MakeDirs(const std::filesystem::path& dir, std::string* err);

// Writes bytes to a new file beside path and renames it into place, so that readers see the old
// file or the whole new one. The file gets exactly `mode`.
bool WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                     std::string* err);

// Reads a whole file of at most max_size bytes. False with *err (empty when the file does not
// exist) otherwise.
bool ReadSmallFile(const std::filesystem::path& path, std::size_t max_size, std::string* out,
                   std::string* err);

}  // namespace sandbox
