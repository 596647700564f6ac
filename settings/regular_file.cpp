#include "settings/regular_file.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>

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

bool OpenSettingsFile(const std::string& path, std::ifstream* in) {
    try {
        // One to one on POSIX; converted from UTF-8 where names are wide. Binary: Windows' text
        // mode would end the file at its first Ctrl-Z byte (0x1A, the second byte of "业" in
        // UTF-16) and turn the bytes CR LF inside UTF-16 text into LF; the reader takes every
        // line end itself.
        in->open(std::filesystem::path(std::u8string(path.begin(), path.end())),
                 std::ios::in | std::ios::binary);
    } catch (const std::exception&) {
        errno = EILSEQ;  // not UTF-8, so it names no file
        in->setstate(std::ios::failbit);
        return false;
    }
    return in->is_open();
}
