#include "platform/qiniu/local_file.h"

#include "platform/qiniu/key_text.h"
#include "platform/win32/convert.h"

namespace qiniu {

std::string Quoted(const char* text) { return std::string("\"") + text + "\""; }

// The path is the caller's, in the ANSI code page; the reason and the rest of the message are
// UTF-8, as the system's texts are on Windows. The path goes over too, a byte that is no text
// there shown as \xNN, so that the message is one text a box or a console can show.
std::string LocalFileError(const char* path, const std::string& reason) {
    return "cannot read local file \"" + AnsiToUtf8(PrintableKey(path).c_str()) + "\": " + reason;
}

bool OpenRegularFile(const char* path, os::File* file, os::FileStamp* stamp, std::string* err,
                     std::size_t walkedRoot) {
    std::string why;
    const bool opened = walkedRoot == 0 ? os::OpenRegularFile(path, file, stamp, &why)
                                        : os::OpenFileBelow(path, walkedRoot, file, stamp, &why);
    if (!opened) {
        *err = LocalFileError(path, why);
        return false;
    }
    return true;
}

std::int64_t ReadFileAt(const os::File& file, const char* path, void* buffer, std::size_t length,
                        std::int64_t offset, std::string* err) {
    std::string why;
    const std::int64_t n = os::ReadAt(file, buffer, length, offset, &why);
    if (n < 0) *err = LocalFileError(path, why);
    return n;
}

bool ExpectEndOfFile(const os::File& file, const char* path, const os::FileStamp& opened,
                     std::string* err) {
    const std::int64_t size = opened.size;
    char extra;
    const std::int64_t n = ReadFileAt(file, path, &extra, 1, size, err);
    if (n < 0) return false;
    if (n > 0) {
        *err =
            LocalFileError(path, "it holds more than its stated size of " + std::to_string(size) +
                                     " bytes (it grew while being read, or its size is not "
                                     "known in advance, as for files under /proc)");
        return false;
    }
    os::FileStamp now;
    std::string why;
    if (!os::StampOf(file, &now, &why)) {
        *err = LocalFileError(path, why);
        return false;
    }
    if (now.size != size) {
        *err = LocalFileError(path, "its size changed from " + std::to_string(size) + " to " +
                                        std::to_string(now.size) + " bytes while it was read");
        return false;
    }
    if (now.mtime_ns != opened.mtime_ns) {
        *err = LocalFileError(path,
                              "it was modified while it was read, so the bytes read are not one "
                              "version of it");
        return false;
    }
    return true;
}

}  // namespace qiniu
