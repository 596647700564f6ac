#include "settings/regular_file.h"

#include <cerrno>
#include <cstring>

#include "platform/os/os.h"

std::string NotARegularFile(const std::string& path, bool* absent) {
    std::string why;
    const os::PathKind kind = os::KindOf(path, &why);
    *absent = kind == os::PathKind::kMissing;
    switch (kind) {
        case os::PathKind::kRegular:
            return {};
        case os::PathKind::kMissing:
            return std::strerror(ENOENT);
        case os::PathKind::kDirectory:
            return "it is a directory";
        case os::PathKind::kOther:
            // Opening a FIFO would wait for a writer; a device is no file of settings either.
            return "it is not a regular file";
        case os::PathKind::kUnknown:
            break;
    }
    return why;
}
