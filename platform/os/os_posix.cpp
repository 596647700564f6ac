#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/os/os.h"
#include "platform/os/stat_posix.h"

namespace os {

int OpenAt(int at, const char* name, int flags) {
    int fd;
    do {
        fd = ::openat(at, name, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int OpenFolderAt(int at, const char* name, bool follow) {
    return OpenAt(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
}

std::string ErrnoText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

FileStamp StampFrom(const struct stat& st) {
    return FileStamp{static_cast<std::int64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                         st.st_mtim.tv_nsec};
}

namespace {

int Fd(const File& file) { return static_cast<int>(file.native()); }

// Why a file of this mode cannot be sent: the form's file part announces its length before the
// first byte, so only a regular file, whose length is known, can be.
std::string NotRegular(mode_t mode) {
    const char* kind = S_ISDIR(mode)    ? "a directory"
                       : S_ISFIFO(mode) ? "a FIFO (named pipe)"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "of an unknown kind";
    return std::string("it is ") + kind + ", not a regular file";
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string DirOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// The program's folder under an XDG base folder: the variable when it names a folder, else the
// fallback under $HOME. State must be absolute (records are found again from any working folder);
// settings have always taken the variables as they are.
struct XdgFolder {
    const char* variable;
    const char* under_home;
    bool absolute;
};
constexpr XdgFolder kConfigFolder{"XDG_CONFIG_HOME", "/.config", false};
constexpr XdgFolder kStateFolder{"XDG_STATE_HOME", "/.local/state", true};

std::string XdgDir(const XdgFolder& folder, std::string* err) {
    const char* variable = folder.variable;
    const char* under_home = folder.under_home;
    const bool absolute = folder.absolute;
    auto usable = [absolute](const char* v) {
        return v != nullptr && (absolute ? v[0] == '/' : v[0] != '\0');
    };
    const char* base = std::getenv(variable);
    if (usable(base)) return std::string(base) + "/zolvane";
    const char* home = std::getenv("HOME");
    if (usable(home)) return std::string(home) + under_home + "/zolvane";
    *err = std::string("neither ") + variable + " nor HOME names " +
           (absolute ? "an absolute folder" : "a folder");
    return {};
}

// Permissions as chmod takes them, e.g. "0644".
std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Why someone other than `keeper` or root could change what st describes, with `subject` naming
// it ("it", "its folder /etc/zolvane"), or empty when no one else can.
std::string ChangeableByOthers(const struct stat& st, uid_t keeper, const std::string& subject) {
    if (st.st_uid != keeper && st.st_uid != 0) {
        return subject + " belongs to user id " + std::to_string(st.st_uid) + ", not " +
               (keeper == 0 ? std::string("root") : "user id " + std::to_string(keeper));
    }
    // In a sticky folder others may add names but not rename or remove those of another owner.
    const bool sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky) {
        return "group or others can write to " + subject + " (mode " + ModeText(st.st_mode) + ")";
    }
    return {};
}

std::atomic<std::atomic<int>*> g_interrupt_flag{nullptr};
static_assert(std::atomic<std::atomic<int>*>::is_always_lock_free,
              "the flag is reached from a signal handler");
struct sigaction g_previous_action = {};

void OnInterrupt(int) {
    std::atomic<int>* flag = g_interrupt_flag.load();
    if (flag != nullptr) flag->store(1);
}

}  // namespace

void File::Close() {
    if (handle_ != kClosed) ::close(static_cast<int>(handle_));
    handle_ = kClosed;
}

namespace {

// O_NONBLOCK: open() of a FIFO waits for a writer, of some devices for a carrier; the kind of
// file is judged first, by the descriptor, so that no other file sneaks in.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Why name in folder could not be opened; a socket cannot be opened at all (ENXIO), which says
// less than what it is.
std::string OpenFailure(int error, int folder, const char* name, int statFlags) {
    struct stat st;
    if (error == ENXIO && ::fstatat(folder, name, &st, statFlags) == 0 && !S_ISREG(st.st_mode)) {
        return NotRegular(st.st_mode);
    }
    return ErrnoText(error);
}

constexpr const char* kBecameALink = "has become a symbolic link, which is not followed";

// Keeps fd, opened with kReadFlags, when it is a regular file, blocking again.
bool KeepRegular(int fd, File* file, FileStamp* stamp, std::string* err) {
    File opened(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        *err = ErrnoText(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *err = NotRegular(st.st_mode);
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        *err = ErrnoText(errno);
        return false;
    }
    *file = std::move(opened);
    *stamp = StampFrom(st);
    return true;
}

}  // namespace

bool OpenRegularFile(const char* path, File* file, FileStamp* stamp, std::string* err) {
    file->Close();
    *stamp = FileStamp{};
    const int fd = OpenAt(AT_FDCWD, path, kReadFlags);
    if (fd < 0) {
        *err = OpenFailure(errno, AT_FDCWD, path, 0);
        return false;
    }
    return KeepRegular(fd, file, stamp, err);
}

bool OpenFileBelow(const char* path, std::size_t rootLength, File* file, FileStamp* stamp,
                   std::string* err) {
    file->Close();
    *stamp = FileStamp{};
    const std::string whole(path);
    if (rootLength == 0 || rootLength > whole.size()) {
        *err = "the folder it was found in is not part of its path";
        return false;
    }
    // The root as the user named it; below it, each folder opened from the one above and never
    // through a link, so a name swapped for a link since the walk listed it leads nowhere.
    int folder = OpenFolderAt(AT_FDCWD, whole.substr(0, rootLength).c_str(), true);
    if (folder < 0) {
        *err = ErrnoText(errno);
        return false;
    }
    File held(folder);
    std::size_t at = rootLength;
    while (true) {
        while (at < whole.size() && whole[at] == '/') ++at;
        const std::size_t end = whole.find('/', at);
        const std::string name = whole.substr(at, end == std::string::npos ? end : end - at);
        if (name.empty()) {
            *err = "it is a directory, not a regular file";
            return false;
        }
        if (end == std::string::npos) {
            const int fd = OpenAt(folder, name.c_str(), kReadFlags | O_NOFOLLOW);
            if (fd >= 0) return KeepRegular(fd, file, stamp, err);
            const int error = errno;
            *err = error == ELOOP ? std::string("it ") + kBecameALink
                                  : OpenFailure(error, folder, name.c_str(), AT_SYMLINK_NOFOLLOW);
            return false;
        }
        const int below = OpenFolderAt(folder, name.c_str(), false);
        if (below < 0) {
            const int error = errno;
            // O_NOFOLLOW with O_DIRECTORY: a link fails with ELOOP, or ENOTDIR on some systems.
            struct stat st;
            const bool link =
                error == ELOOP || (error == ENOTDIR &&
                                   ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                                   S_ISLNK(st.st_mode));
            *err = link ? "the folder " + name + " on its way " + kBecameALink : ErrnoText(error);
            return false;
        }
        held = File(below);
        folder = below;
        at = end + 1;
    }
}

bool StampOf(const File& file, FileStamp* stamp, std::string* err) {
    struct stat st;
    if (::fstat(Fd(file), &st) != 0) {
        *err = ErrnoText(errno);
        return false;
    }
    *stamp = StampFrom(st);
    return true;
}

std::int64_t ReadAt(const File& file, void* buffer, std::size_t length, std::int64_t offset,
                    std::string* err) {
    ssize_t n;
    do {
        n = ::pread(Fd(file), buffer, length, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) *err = ErrnoText(errno);
    return n;
}

std::string AbsolutePath(const char* path) {
    char resolved[PATH_MAX];
    if (::realpath(path, resolved) != nullptr) return resolved;
    return path;
}

const char* BaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? path : slash + 1;
}

std::string JoinPath(const std::string& dir, std::string_view name) {
    std::string path = dir;
    if (!path.empty() && path.back() != '/') path += '/';
    path.append(name);
    return path;
}

PathKind KindOf(const std::string& path, std::string* err) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return PathKind::kMissing;
        *err = ErrnoText(errno);
        return PathKind::kUnknown;
    }
    if (S_ISREG(st.st_mode)) return PathKind::kRegular;
    if (S_ISDIR(st.st_mode)) return PathKind::kDirectory;
    return PathKind::kOther;
}

std::optional<OpenToOthers> OthersCanAccess(const std::string& path, Readers readers) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    const mode_t watched = readers == Readers::kOwnerAndGroup
                               ? S_IWGRP | S_IROTH | S_IWOTH
                               : S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
    const mode_t open = st.st_mode & watched;
    if (open == 0) return std::nullopt;
    const std::string fix =
        readers == Readers::kOwnerAndGroup
            ? "chmod 640 " + path + ", and chgrp it to the group of those who upload"
            : MakePrivateCommand(path, false);
    return OpenToOthers{(open & (S_IRGRP | S_IROTH)) != 0, ModeText(st.st_mode), fix};
}

std::string MakePrivateCommand(const std::string& path, bool folder) {
    return (folder ? "chmod 700 " : "chmod 600 ") + path;
}

bool OnlyUserCanChange(const std::string& path, std::string* err) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        *err = ErrnoText(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        *err = "it is a symbolic link";
        return false;
    }
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        *err = "it belongs to another user (user id " + std::to_string(st.st_uid) + ")";
        return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *err = "others can write to it (mode " + ModeText(st.st_mode) + ")";
        return false;
    }
    return true;
}

std::string SystemConfigFile() {
    // Fixed rather than the build's sysconfdir, which CMake's default prefix would make
    // /usr/local/etc: the packaged program, administrators and the package's own file all know
    // this one.
    return "/etc/zolvane/zolvane.conf";
}

std::string SystemSettingsKey() { return {}; }

KeyRead ReadSettingsKey(const std::string&, Keeper, std::vector<KeyValue>* values,
                        std::string* err) {
    values->clear();
    *err = "there is no registry here";
    return KeyRead::kMissing;
}

bool OnlyKeeperCanChange(const std::string& path, Keeper keeper, std::string* target,
                         std::string* err) {
    // Links are followed rather than refused: managed /etc trees (NixOS, alternatives) link
    // their files. Checking the resolved name and reading by it leaves no link for another user
    // to swap in between.
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
        *err = ErrnoText(errno);
        return false;
    }
    const std::string file = resolved;
    const uid_t keeperId = keeper == Keeper::kAdministrator ? 0 : ::geteuid();
    // The file, then each folder up to the root: whoever can write to any of them can put
    // another file in its place.
    for (std::string at = file;;) {
        struct stat st;
        if (::lstat(at.c_str(), &st) != 0) {
            *err = ErrnoText(errno);
            return false;
        }
        const std::string subject = at != file     ? "its folder " + at
                                    : file != path ? "its target " + file
                                                   : std::string("it");
        *err = ChangeableByOthers(st, keeperId, subject);
        if (!err->empty()) return false;
        if (at == "/") break;
        const std::size_t slash = at.rfind('/');
        at = slash == 0 ? std::string("/") : at.substr(0, slash);
    }
    *target = file;
    return true;
}

bool IsNullDevice(const std::string& path) {
    struct stat named;
    struct stat null;
    return ::stat(path.c_str(), &named) == 0 && S_ISCHR(named.st_mode) &&
           ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
           named.st_rdev == null.st_rdev;
}

bool MakePrivateDirs(const std::string& dir, std::string* err) {
    if (dir.empty() || dir[0] != '/') {
        *err = "\"" + dir + "\" is not an absolute folder";
        return false;
    }
    for (std::size_t at = 1; at <= dir.size(); ++at) {
        if (at != dir.size() && dir[at] != '/') continue;
        const std::string prefix = dir.substr(0, at);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            *err = "cannot make " + prefix + ": " + ErrnoText(errno);
            return false;
        }
    }
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *err = dir + " is not a folder";
        return false;
    }
    return true;
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string* err) {
    // A fresh name of its own, made exclusively: two writers of the same file never share it,
    // and no link planted at a fixed name can send the bytes elsewhere.
    std::string aside = path + ".XXXXXX";
    int fd = ::mkostemp(aside.data(), O_CLOEXEC);
    if (fd < 0) {
        *err = ErrnoText(errno);
        return false;
    }
    bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(aside.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(aside.c_str());
        *err = ErrnoText(error);
        return false;
    }
    // The rename itself reaches the disk with the folder's entry.
    int dir = ::open(DirOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool AppendToFile(const std::string& path, std::string_view bytes, std::string* err) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                    0600);
    if (fd < 0) {
        *err = ErrnoText(errno);
        return false;
    }
    File file(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        *err = ErrnoText(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *err = NotRegular(st.st_mode);
        return false;
    }
    if (!WriteAll(fd, bytes) || ::fsync(fd) != 0) {
        *err = ErrnoText(errno);
        return false;
    }
    return true;
}

LockResult TryLock(const std::string& path, File* lock, std::string* err) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        *err = ErrnoText(errno);
        return LockResult::kFailed;
    }
    File file(fd);
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (errno == EWOULDBLOCK) return LockResult::kBusy;
        *err = ErrnoText(errno);
        return LockResult::kFailed;
    }
    // The holder before may have removed the file between our open and our lock: the lock is
    // then on a file no one else will find, and the path must be tried again.
    struct stat held;
    struct stat named;
    if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0 ||
        held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
        return LockResult::kBusy;
    }
    *lock = std::move(file);
    return LockResult::kLocked;
}

ReadResult OpenOwnFile(const std::string& path, File* file, std::string* err) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return ReadResult::kMissing;
        *err = ErrnoText(errno);
        return ReadResult::kFailed;
    }
    File opened(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        *err = ErrnoText(errno);
        return ReadResult::kFailed;
    }
    if (!S_ISREG(st.st_mode)) {
        *err = NotRegular(st.st_mode);
        return ReadResult::kFailed;
    }
    *file = std::move(opened);
    return ReadResult::kRead;
}

ReadResult ReadSmallFile(const std::string& path, std::size_t limit, std::string* bytes,
                         std::string* err) {
    bytes->clear();
    File file;
    const ReadResult opened = OpenOwnFile(path, &file, err);
    if (opened != ReadResult::kRead) return opened;
    const int fd = Fd(file);
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *err = ErrnoText(errno);
            return ReadResult::kFailed;
        }
        if (n == 0) return ReadResult::kRead;
        bytes->append(buffer, static_cast<std::size_t>(n));
        if (bytes->size() > limit) {
            *err = "it is larger than " + std::to_string(limit) + " bytes";
            return ReadResult::kFailed;
        }
    }
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

std::string UserConfigDir(std::string* err) { return XdgDir(kConfigFolder, err); }

std::string UserStateDir(std::string* err) { return XdgDir(kStateFolder, err); }

FolderName UserConfigDirName() {
    return {std::string("~") + kConfigFolder.under_home + "/zolvane", kConfigFolder.variable};
}

FolderName UserStateDirName() {
    return {std::string("~") + kStateFolder.under_home + "/zolvane", kStateFolder.variable};
}

std::optional<std::string> GetEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// SA_RESETHAND gives the second interrupt its default action, so an impatient user can still end
// the program at once.
InterruptCancels::InterruptCancels(std::atomic<int>* flag) {
    g_interrupt_flag.store(flag);
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    installed_ = ::sigaction(SIGINT, &action, &g_previous_action) == 0;
}

InterruptCancels::~InterruptCancels() {
    if (installed_) ::sigaction(SIGINT, &g_previous_action, nullptr);
    g_interrupt_flag.store(nullptr);
}

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

namespace {

// UTF-8 text in the locale's character set, for a terminal of a locale that is not UTF-8: what
// the set lacks, and bytes that are no UTF-8, become '?', one for each character.
std::string InLocaleCharset(std::string_view utf8, const char* charset) {
    const iconv_t cd = ::iconv_open(charset, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);
    std::string out;
    char buffer[256];
    char* in = const_cast<char*>(utf8.data());
    std::size_t left = utf8.size();
    while (left > 0) {
        char* at = buffer;
        std::size_t room = sizeof buffer;
        const std::size_t n = ::iconv(cd, &in, &left, &at, &room);
        out.append(buffer, static_cast<std::size_t>(at - buffer));
        if (n != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
        // A character the set lacks, or no UTF-8: one '?' for the bytes of one character.
        out += '?';
        std::size_t skip = 1;
        while (skip < left && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80) ++skip;
        in += skip;
        left -= skip;
    }
    ::iconv_close(cd);
    return out;
}

bool IsUtf8Locale(const char* charset) {
    // The C/POSIX locale's ASCII is taken as UTF-8, as the program's text calls take it.
    return std::strcmp(charset, "UTF-8") == 0 || std::strcmp(charset, "ANSI_X3.4-1968") == 0;
}

}  // namespace

bool WriteText(std::FILE* stream, std::string_view text, TextForm form) {
    const char* charset = ::nl_langinfo(CODESET);
    const std::string converted = form == TextForm::kUtf8 && !IsUtf8Locale(charset)
                                      ? InLocaleCharset(text, charset)
                                      : std::string(text);
    return std::fwrite(converted.data(), 1, converted.size(), stream) == converted.size() &&
           std::fflush(stream) == 0;
}

TerminalEscapes::TerminalEscapes(std::FILE*) {}
TerminalEscapes::~TerminalEscapes() = default;
bool TerminalEscapes::Obeyed() const { return true; }

}  // namespace os
