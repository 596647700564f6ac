// What differs between operating systems, and nothing else: files opened for reading, small files
// written atomically, the user's folders, the environment, interrupts and terminals. Everything
// above platform/ reaches the system through here; os_posix.cpp and os_windows.cpp implement it.
//
// Paths and environment values are UTF-8 where the system has a wide native form (Windows); on
// POSIX they are the bytes the system uses. The exception is the file a user names for an upload
// (OpenRegularFile, AbsolutePath, BaseName): the storage client holds it in the ANSI code page,
// and on Windows it is read as such. Failures are values: a false or empty result and a reason in
// plain words that names no path (callers name the file the way their messages need).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace os {

// An open file, closed when the File goes. Move-only.
class File {
public:
    File() = default;
    ~File() { Close(); }
    File(File&& other) noexcept : handle_(std::exchange(other.handle_, kClosed)) {}
    File& operator=(File&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = std::exchange(other.handle_, kClosed);
        }
        return *this;
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool IsOpen() const { return handle_ != kClosed; }
    // The system's own close: os_posix.cpp, os_windows.cpp.
    void Close();

    // The system's handle (a descriptor or a HANDLE), for the implementation only.
    std::intptr_t native() const { return handle_; }
    explicit File(std::intptr_t handle) : handle_(handle) {}

private:
    static constexpr std::intptr_t kClosed = -1;
    std::intptr_t handle_ = kClosed;
};

// What tells whether a file is still the one that was opened.
struct FileStamp {
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;  // modification time, nanoseconds since the epoch
    bool operator==(const FileStamp&) const = default;
};

// Opens path for reading only when it is a regular file, whose length is known: a directory, a
// FIFO, a device or a socket is refused, and the open itself never blocks (a FIFO with no writer
// would wait forever). False, with *err saying why, otherwise.
bool OpenRegularFile(const char* path, File* file, FileStamp* stamp, std::string* err);

// OpenRegularFile for a file a walk found (walk.h): path's first rootLength bytes name the folder
// walked, taken as the user named it, and below it no link is followed, the file's own name
// included. A file or folder below that has become a link since the walk listed it is refused,
// its target never opened.
bool OpenFileBelow(const char* path, std::size_t rootLength, File* file, FileStamp* stamp,
                   std::string* err);

// The size and modification time of an open file now.
bool StampOf(const File& file, FileStamp* stamp, std::string* err);

// Reads up to `length` bytes at `offset`; interrupted reads are retried. The count read, 0 at the
// end of the file, or -1 with *err.
std::int64_t ReadAt(const File& file, void* buffer, std::size_t length, std::int64_t offset,
                    std::string* err);

// The absolute, resolved form of path; path itself when it cannot be resolved.
std::string AbsolutePath(const char* path);

// The last component of a path (after the last separator the system knows).
const char* BaseName(const char* path);

// Joins a folder and a name with the system's separator.
std::string JoinPath(const std::string& dir, std::string_view name);

enum class PathKind { kMissing, kRegular, kDirectory, kOther, kUnknown };
// What path names now (following links); kUnknown with *err when the system cannot tell.
PathKind KindOf(const std::string& path, std::string* err);

// Who besides its owner can get at a file that holds a secret. Nothing when only the owner can
// (and, with kOwnerAndGroup, its group may read), or when it cannot be told.
struct OpenToOthers {
    bool read = false;      // others can read it (else they can only change it)
    std::string mode;       // how the system shows its permissions, e.g. "0644"
    std::string fix;        // the command that makes it private
};
// A user's own file is for its owner alone. The machine's settings file is shared on purpose with
// those who upload, through its group (0640 root:operators on POSIX): their reading it is no
// exposure. Windows keeps the machine's settings in the registry, and takes both alike.
enum class Readers { kOwner, kOwnerAndGroup };
std::optional<OpenToOthers> OthersCanAccess(const std::string& path,
                                            Readers readers = Readers::kOwner);

// The command that makes path private to the user, for a message refusing a file or folder that
// others can change: chmod 600 (a file) or 700 (a folder) on POSIX; on Windows icacls granting
// the user alone full access, which a folder passes on to what it holds.
std::string MakePrivateCommand(const std::string& path, bool folder);

// The refusal of such a file or folder, one form wherever a program keeps its records: WHAT PATH
// is not used: WHY; to use it, make it the user's own and private: COMMAND.
inline std::string NotUsedUntilPrivate(const std::string& what, const std::string& path,
                                       const std::string& why, bool folder) {
    return what + " " + path + " is not used: " + why +
           "; to use it, make it the user's own and private: " + MakePrivateCommand(path, folder);
}

// Whether path (a link at it is not followed) belongs to the user, or to the system's
// administrator, and no one else can change it, as ssh asks of its files: what such a file or
// folder holds was put there by the user. False, with *err saying whose it is or who else can
// write it, otherwise.
bool OnlyUserCanChange(const std::string& path, std::string* err);

// The file of machine-wide settings an administrator sets for every user of the machine: on POSIX
// /etc/zolvane/zolvane.conf whatever prefix the program was built for. Empty where the machine's
// settings are kept elsewhere: on Windows they are the values under HKLM\SOFTWARE\Zolvane
// (SystemSettingsKey).
std::string SystemConfigFile();

// The registry key of machine-wide settings: on Windows "HKLM\SOFTWARE\Zolvane" (its 64-bit
// view), whose string values the installer writes, one a setting, named as in the files. Empty
// on POSIX, where the machine's settings are a file.
std::string SystemSettingsKey();

// Whose alone the machine's settings may be: the system's administrator (root), or the user running
// the program, which only the rule's own tests ask for (no user but root can make root's files).
enum class Keeper { kAdministrator, kUser };

// Whether path, its links followed, reaches a file that only `keeper` (or root, who can change
// anything) can change: the file and every folder above it belong to them, and neither group nor
// others can write to any of them, except to a sticky folder (/tmp), where others cannot replace
// a name that is not theirs. A link is only as safe as the folders it passes through, so what is
// checked is where it leads, and *target is that file without links: what to read, since no one
// else can change what that name reaches. False with *err naming the file or folder at fault and
// its owner or mode. Always false where SystemConfigFile is empty.
bool OnlyKeeperCanChange(const std::string& path, Keeper keeper, std::string* target,
                         std::string* err);

// A value of a settings key: its name and its data as text, UTF-8. A string is taken as it is,
// an expandable string with the variables in it expanded, a DWORD as its decimal digits; for any
// other type `problem` says what it is instead.
struct KeyValue {
    std::string name;
    std::string text;
    std::string problem;
};

enum class KeyRead { kRead, kMissing, kSkipped };

// Reads the values of a settings key ("HKLM\..." or "HKCU\...", 64-bit view) when only `keeper`
// can change it, as OnlyKeeperCanChange asks of the machine's file: its owner, and every account
// its access list lets change it, must be the system, the administrators or TrustedInstaller
// (with Keeper::kUser, also the user). The values come from the handle whose access list was
// judged. kMissing when there is no such key; kSkipped, with *err saying whose it is or who else
// can change it, or why it cannot be read, otherwise. Always kMissing on POSIX.
KeyRead ReadSettingsKey(const std::string& key, Keeper keeper, std::vector<KeyValue>* values,
                        std::string* err);

// Whether path names the system's empty device (/dev/null; NUL on Windows), which users name
// where a file is asked for to say "none".
bool IsNullDevice(const std::string& path);

// Makes dir and its missing parents, new ones private to the user. False with *err (naming the
// folder that could not be made) when dir is not absolute, cannot be made or is not a folder.
bool MakePrivateDirs(const std::string& dir, std::string* err);

// Writes bytes to a new file beside path, private to the user, flushes it to disk and renames it
// over path, so that a crash leaves either the old file or the new one, whole.
bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string* err);

// Appends bytes to a regular file, made private to the user when missing (a link at its name is
// not followed), and flushes them to disk, so that what grows by a line at a time costs a line at
// a time. The bytes go to the end in one write, so that several appending at once (threads,
// processes) never interleave theirs, short of a disk that fills up half-way: on Windows they
// take turns, each waiting (a few seconds at most) while another holds the file.
bool AppendToFile(const std::string& path, std::string_view bytes, std::string* err);

// An advisory lock held through a file of its own (made private when missing), across processes
// and across opens in one: while one File holds the lock of a path, TryLock of that path by
// anyone else is kBusy. To let go, remove the file and then close the File: one who was waiting
// on the removed file finds it gone and tries the path anew.
enum class LockResult { kLocked, kBusy, kFailed };
LockResult TryLock(const std::string& path, File* lock, std::string* err);

enum class ReadResult { kRead, kMissing, kFailed };
// Reads a small regular file whole without following a link at its name; a file larger than
// `limit` bytes, or not regular, is kFailed.
ReadResult ReadSmallFile(const std::string& path, std::size_t limit, std::string* bytes,
                         std::string* err);

// Opens a file the program keeps (its path named as the program's folders are) for ReadAt, a
// piece at a time, where reading it whole would hold all of it at once; as ReadSmallFile, a link
// at its name is not followed and a file that is not regular is kFailed. kRead once open.
ReadResult OpenOwnFile(const std::string& path, File* file, std::string* err);

// Removes a file; one already gone is no failure.
bool RemoveFile(const std::string& path);

// The program's folders under the user's configuration and state folders
// ($XDG_CONFIG_HOME/zolvane or ~/.config/zolvane; $XDG_STATE_HOME/zolvane or
// ~/.local/state/zolvane). Empty, with *err, when the environment names none.
std::string UserConfigDir(std::string* err);
std::string UserStateDir(std::string* err);

// The same folders as a user names them, for the help (which must name what the program reads):
// on POSIX "~/.config/zolvane" and "~/.local/state/zolvane", moved by XDG_CONFIG_HOME and
// XDG_STATE_HOME; on Windows "%APPDATA%\zolvane" and "%LOCALAPPDATA%\zolvane", which no
// variable of ours moves (movedBy empty).
struct FolderName {
    std::string path;
    std::string movedBy;  // the variable that puts the folder elsewhere
};
FolderName UserConfigDirName();
FolderName UserStateDirName();

// The value of an environment variable; nothing when it is unset.
std::optional<std::string> GetEnv(const char* name);

// While one lives, the first interrupt from the user (Ctrl-C) sets *flag to non-zero instead of
// ending the program; a second one ends it at once, as usual. One at a time.
class InterruptCancels {
public:
    explicit InterruptCancels(std::atomic<int>* flag);
    ~InterruptCancels();
    InterruptCancels(const InterruptCancels&) = delete;
    InterruptCancels& operator=(const InterruptCancels&) = delete;

private:
    bool installed_ = false;
};

// Whether the stream is a terminal (so that lines may be drawn over).
bool IsTerminal(std::FILE* stream);

// The form of narrow text the program hands to WriteText: UTF-8 (its own words, the system's
// texts, the storage client's messages) or the ANSI code page (the names a user gave for an
// upload, as the storage client holds them; on POSIX the locale's character set).
enum class TextForm { kUtf8, kAnsi };

// Writes text to a stream in the form its reader reads: on Windows, to a console as wide text,
// whatever the console's code page, and to a file or pipe in the ANSI code page, as the report
// lines always went (what that code page lacks becomes '?'); on POSIX in the locale's character
// set, which UTF-8 text is converted to where the locale is not UTF-8.
// Flushed, and on Windows the stream's own buffer first, so that lines keep their order. False
// when the stream refused the text.
bool WriteText(std::FILE* stream, std::string_view text, TextForm form = TextForm::kUtf8);

// While one lives, the terminal behind a stream obeys the escape sequences that redraw a line
// (CR, then ESC [ K to erase to its end) where it can be made to. A Windows console is put into
// its escape-code mode (virtual terminal processing) and given its mode back when this goes, and
// also before a Ctrl-C or the closing of the console ends the program; from the first Ctrl-C on
// Obeyed() answers false. A console that has no such mode (older Windows) answers false from the
// start: lines are then redrawn with CR and spaces alone. POSIX terminals obey them throughout.
class TerminalEscapes {
public:
    explicit TerminalEscapes(std::FILE* stream);
    ~TerminalEscapes();
    TerminalEscapes(const TerminalEscapes&) = delete;
    TerminalEscapes& operator=(const TerminalEscapes&) = delete;

    bool Obeyed() const;

private:
    [[maybe_unused]] bool restore_ = false;  // read by the Windows side only
};

}  // namespace os
