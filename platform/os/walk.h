// A folder named for an upload, walked one entry at a time: walk_posix.cpp, walk_windows.cpp.
//
// Only folders are opened, and only those found as folders below the root: a link (on Windows
// any reparse point: a symbolic link, a junction) is reported and never followed, and a device,
// FIFO or socket is reported and never opened, since opening one could block or read what is no
// file of the user's. A link given as the root itself is followed, as the user named it.
//
// The walk streams: it holds one open folder per level below the root and never the names of a
// whole folder, so the first entry comes at once and memory does not grow with the number of
// files. Names are the text OpenRegularFile takes: on POSIX the system's bytes, on Windows the
// ANSI code page, in which a name that code page cannot hold is reported instead of converted.
#pragma once

#include <memory>
#include <string>

#include "platform/os/os.h"

namespace os {

struct WalkLevel;  // one open folder, as each system holds it: walk_posix.cpp, walk_windows.cpp

enum class WalkKind { kFile, kLink, kDevice, kFifo, kSocket, kOther, kUnnamable, kError };

struct WalkEntry {
    WalkKind kind = WalkKind::kFile;
    // What to open: the root joined with the names below it by the system's separator, in the
    // form OpenRegularFile takes.
    std::string path;
    // The names below the root with '/' between them on every system, in the same text form;
    // empty for the root itself.
    std::string relative;
    // kFile: the size and modification time as the folder lists them, without opening the file
    // (what the file holds when it is opened is for OpenRegularFile's stamp to say).
    FileStamp stamp;
    // kUnnamable and kError: why, in plain words (UTF-8, as the system's texts are). A kUnnamable
    // name's path and relative show it with what the code page cannot hold written as \uXXXX,
    // as a refused name typed in the dialog is shown.
    std::string err;
};

class FileWalk {
public:
    // root: a folder as the user named it (OpenRegularFile's text form).
    explicit FileWalk(std::string root);
    // Closes whatever folders are open.
    ~FileWalk();
    FileWalk(const FileWalk&) = delete;
    FileWalk& operator=(const FileWalk&) = delete;

    // The next entry below the root, depth first, in the order the folders list their names;
    // false at the end. Folders are descended into and not reported, except one that cannot be
    // read: a kError with its path, after which the walk goes on beside it. A root that is no
    // folder, or cannot be read, is one kError (path the root, relative empty), then the end.
    // A name that is gone by the time it is looked at is passed over.
    bool Next(WalkEntry* entry);

private:
    std::string root_;
    bool started_ = false;
    std::unique_ptr<WalkLevel> top_;  // the deepest open folder; each holds the one above it
};

}  // namespace os
