#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/os/stat_posix.h"
#include "platform/os/walk.h"

namespace os {

// Each folder is opened relative to the descriptor of the one above it, so that no name above
// it is looked up again once it is open: a folder renamed, or replaced by a link, after it was
// opened changes nothing of what the walk reads.
struct WalkLevel {
    DIR* dir = nullptr;
    std::string path;
    std::string relative;
    std::unique_ptr<WalkLevel> parent;

    ~WalkLevel() {
        if (dir != nullptr) ::closedir(dir);
    }
};

namespace {

// A folder as a stream of names, or null with errno. `at` and `follow` say how name is found:
// the root by its path as the user gave it (a link there is the user's choice), a folder below
// it by its name in the open folder above, never through a link.
DIR* OpenFolder(int at, const char* name, bool follow) {
    const int fd = OpenFolderAt(at, name, follow);
    if (fd < 0) return nullptr;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return dir;
}

enum class Found { kReport, kDescend, kGone };

// What a name is, from the folder's listing where that says enough (a link, a FIFO, a socket
// or a device is reported as such without a look at it) and otherwise by a look at the name
// itself, links not followed. A file's stamp always takes that look.
Found Look(int at, const char* name, unsigned char type, WalkEntry* entry) {
    switch (type) {
        case DT_DIR:
            return Found::kDescend;
        case DT_LNK:
            entry->kind = WalkKind::kLink;
            return Found::kReport;
        case DT_FIFO:
            entry->kind = WalkKind::kFifo;
            return Found::kReport;
        case DT_SOCK:
            entry->kind = WalkKind::kSocket;
            return Found::kReport;
        case DT_CHR:
        case DT_BLK:
            entry->kind = WalkKind::kDevice;
            return Found::kReport;
        default:
            break;  // DT_REG, DT_UNKNOWN (file systems that do not say) and the rest
    }
    struct stat st;
    if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return Found::kGone;
        entry->kind = WalkKind::kError;
        entry->err = ErrnoText(errno);
        return Found::kReport;
    }
    const mode_t mode = st.st_mode;
    if (S_ISDIR(mode)) return Found::kDescend;
    entry->kind = S_ISREG(mode)                    ? WalkKind::kFile
                  : S_ISLNK(mode)                  ? WalkKind::kLink
                  : S_ISFIFO(mode)                 ? WalkKind::kFifo
                  : S_ISSOCK(mode)                 ? WalkKind::kSocket
                  : S_ISCHR(mode) || S_ISBLK(mode) ? WalkKind::kDevice
                                                   : WalkKind::kOther;
    if (entry->kind == WalkKind::kFile) entry->stamp = StampFrom(st);
    return Found::kReport;
}

}  // namespace

FileWalk::FileWalk(std::string root) : root_(std::move(root)) {}

FileWalk::~FileWalk() = default;

bool FileWalk::Next(WalkEntry* entry) {
    *entry = WalkEntry{};
    if (!started_) {
        started_ = true;
        DIR* dir = OpenFolder(AT_FDCWD, root_.c_str(), true);
        if (dir == nullptr) {
            const int error = errno;
            entry->kind = WalkKind::kError;
            entry->path = root_;
            entry->err = error == ENOTDIR ? "it is not a folder" : ErrnoText(error);
            return true;
        }
        top_ = std::make_unique<WalkLevel>();
        top_->dir = dir;
        top_->path = root_;
    }
    while (top_ != nullptr) {
        errno = 0;
        const struct dirent* found = ::readdir(top_->dir);
        if (found == nullptr) {
            const int error = errno;
            std::unique_ptr<WalkLevel> done = std::move(top_);
            top_ = std::move(done->parent);
            if (error == 0) continue;
            entry->kind = WalkKind::kError;
            entry->path = std::move(done->path);
            entry->relative = std::move(done->relative);
            entry->err = "the folder could not be read to its end: " + ErrnoText(error);
            return true;
        }
        const char* name = found->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        *entry = WalkEntry{};
        entry->path = JoinPath(top_->path, name);
        entry->relative = top_->relative.empty() ? std::string(name) : top_->relative + '/' + name;

        const int at = ::dirfd(top_->dir);
        Found what = Look(at, name, found->d_type, entry);
        if (what == Found::kDescend) {
            DIR* dir = OpenFolder(at, name, false);
            if (dir == nullptr && (errno == ELOOP || errno == ENOTDIR)) {
                // Listed as a folder, and something else by now (a link put in its place, which
                // O_NOFOLLOW refused): reported as what it has become, and a folder again (it
                // changes under the walk) is no folder to trust.
                what = Look(at, name, DT_UNKNOWN, entry);
                if (what == Found::kDescend) {
                    entry->kind = WalkKind::kError;
                    entry->err = "it changed while its folder was read";
                    what = Found::kReport;
                }
            } else if (dir == nullptr && errno == ENOENT) {
                what = Found::kGone;
            } else if (dir == nullptr) {
                entry->kind = WalkKind::kError;
                entry->err = "the folder cannot be read: " + ErrnoText(errno);
                what = Found::kReport;
            } else {
                auto below = std::make_unique<WalkLevel>();
                below->dir = dir;
                below->path = std::move(entry->path);
                below->relative = std::move(entry->relative);
                below->parent = std::move(top_);
                top_ = std::move(below);
                continue;
            }
        }
        if (what == Found::kReport) return true;
    }
    *entry = WalkEntry{};
    return false;
}

}  // namespace os
