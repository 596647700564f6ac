// Whether a path names a file worth opening as settings or as a trust store.
#pragma once

#include <string>

// Why the path cannot be read as a file of settings (absent, a directory, a FIFO that would
// block the read, a device), or empty when it is a regular file. *absent tells the first case
// apart, which is no fault for a file nobody named.
std::string NotARegularFile(const std::string& path, bool* absent);
