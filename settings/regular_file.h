// Whether a path names a file worth opening as settings or as a trust store.
#pragma once

#include <fstream>
#include <string>

// Why the path cannot be read as a file of settings (absent, a directory, a FIFO that would
// block the read, a device), or empty when it is a regular file. *absent tells the first case
// apart, which is no fault for a file nobody named.
std::string NotARegularFile(const std::string& path, bool* absent);

// Opens a file of settings for reading its bytes as they are, on every system alike (no text
// mode: line ends are the reader's to take). Paths of settings are UTF-8 where the system's names are
// wide (Windows: a user folder under a Chinese user name), the system's bytes on POSIX, as
// platform/os gives them; a stream opened by the narrow name would take the ANSI code page there.
// False when it cannot be opened, errno saying why.
bool OpenSettingsFile(const std::string& path, std::ifstream* in);
