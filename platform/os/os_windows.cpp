// <windows.h> first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <io.h>
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "platform/codepage/measure_convert.h"
#include "platform/os/access_windows.h"
#include "platform/os/link_windows.h"
#include "platform/os/os.h"
#include "platform/os/stamp_windows.h"
#include "platform/os/text_windows.h"

namespace os {

namespace {

HANDLE Handle(const File& file) { return reinterpret_cast<HANDLE>(file.native()); }

File FileOf(HANDLE handle) { return File(reinterpret_cast<std::intptr_t>(handle)); }

}  // namespace

std::string Utf8(std::wstring_view wide) {
    std::string out;
    codepage::MeasureThenConvert(
        wide, &out, [](const wchar_t* in, int length, char* buffer, int size) {
            return WideCharToMultiByte(CP_UTF8, 0, in, length, buffer, size, nullptr, nullptr);
        });
    return out;
}

// The system's words for an error, in UTF-8, without the line end it ends with.
std::string ErrorText(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string out;
    if (n != 0 && text != nullptr) out = Utf8(std::wstring_view(text, n));
    if (text != nullptr) LocalFree(text);
    while (!out.empty() &&
           (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
        out.pop_back();
    }
    return out.empty() ? "error " + std::to_string(error) : out;
}

std::string LastErrorText() { return ErrorText(GetLastError()); }

namespace {

// Text of a code page as the system's wide form; false when it is not valid text there (then
// no file it could name is the one meant).
bool Wide(UINT codePage, std::string_view text, std::wstring* wide, std::string* err) {
    if (codepage::MeasureThenConvert(text, wide,
                                     [&](const char* in, int length, wchar_t* buffer, int size) {
                                         return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS,
                                                                    in, length, buffer, size);
                                     })) {
        return true;
    }
    *err = codePage == CP_UTF8
               ? std::string("the name is not UTF-8")
               : "the name is not valid text in the ANSI code page " + std::to_string(GetACP());
    return false;
}

}  // namespace

// A path the program made (UTF-8), as the system takes it.
bool PathOf(std::string_view utf8, std::wstring* wide, std::string* err) {
    return Wide(CP_UTF8, utf8, wide, err);
}

// A path the user named (ANSI), as the system takes it.
bool AnsiPathOf(std::string_view ansi, std::wstring* wide, std::string* err) {
    return Wide(CP_ACP, ansi, wide, err);
}

std::int64_t Nanoseconds(const FILETIME& time) {
    const std::int64_t ticks = (static_cast<std::int64_t>(time.dwHighDateTime) << 32) |
                               static_cast<std::int64_t>(time.dwLowDateTime);
    return (ticks - 116444736000000000LL) * 100;
}

namespace {

bool IsMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Why an open handle cannot be sent or read as a file: only a regular file (a disk file that is
// no folder) has a length known before the first byte. Empty when it is one.
std::string NotRegular(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return LastErrorText();
    if (type == FILE_TYPE_CHAR) return "it is a character device, not a regular file";
    if (type == FILE_TYPE_PIPE) return "it is a pipe, not a regular file";
    if (type != FILE_TYPE_DISK) return "it is of an unknown kind, not a regular file";
    if (!GetFileInformationByHandle(handle, info)) return LastErrorText();
    if ((info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return "it is a directory, not a regular file";
    }
    return {};
}

bool WriteAll(HANDLE handle, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

// The folder of the program under a known folder of the user's.
std::string KnownFolder(REFKNOWNFOLDERID id, const char* what, std::string* err) {
    wchar_t* path = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
    std::string out;
    if (SUCCEEDED(hr) && path != nullptr) out = Utf8(path);
    CoTaskMemFree(path);
    if (out.empty()) {
        *err = std::string("the system names no ") + what + " folder for the user";
        return {};
    }
    return JoinPath(out, "zolvane");
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// "C:\..." or "\\server\share\...": the forms a user's folders take.
bool IsAbsolute(const std::string& path) {
    const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
                       path[1] == ':' && IsSeparator(path[2]);
    const bool unc = path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]);
    return drive || unc;
}

// Where the folders under the root begin: after "C:\", or after "\\server\share\".
std::size_t FirstComponent(const std::string& path) {
    if (path[1] == ':') return 3;
    std::size_t at = 2;
    for (int separators = 0; at < path.size() && separators < 2; ++at) {
        if (IsSeparator(path[at])) ++separators;
    }
    return at;
}

std::atomic<std::atomic<int>*> g_interrupt_flag{nullptr};
std::atomic<bool> g_interrupted_once{false};

// Runs on a thread of the system's own. The first Ctrl-C (or Ctrl-Break) sets the flag and is
// handled; a second is left to the next handler, the system's, which ends the program at once.
BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    std::atomic<int>* flag = g_interrupt_flag.load();
    if (flag == nullptr || g_interrupted_once.exchange(true)) return FALSE;
    flag->store(1);
    return TRUE;
}

}  // namespace

namespace {

// The console behind a stream, with its mode, or null for a file, a pipe or the NUL device
// (which _isatty also counts as a character device).
HANDLE ConsoleOf(std::FILE* stream, DWORD* mode) {
    const int fd = _fileno(stream);
    if (fd < 0) return nullptr;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD ignored = 0;
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr ||
        GetConsoleMode(handle, mode != nullptr ? mode : &ignored) == 0) {
        return nullptr;
    }
    return handle;
}

}  // namespace

bool ExactAnsi(std::wstring_view wide, std::string* ansi) {
    return codepage::NarrowExactly(
        wide, ansi, static_cast<DWORD>(WC_NO_BEST_FIT_CHARS),
        static_cast<DWORD>(WC_ERR_INVALID_CHARS),
        [](DWORD flags, const wchar_t* in, int length, char* buffer, int size, BOOL* usedDefault) {
            return WideCharToMultiByte(CP_ACP, flags, in, length, buffer, size, nullptr,
                                       usedDefault);
        });
}

std::wstring SystemPath(std::wstring wide) {
    // Below the limit even with a name of 12 characters added, as a folder's must be.
    constexpr std::size_t kShort = MAX_PATH - 12;
    if (wide.size() < kShort || wide.rfind(L"\\\\?\\", 0) == 0 || wide.rfind(L"\\\\.\\", 0) == 0) {
        return wide;
    }
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return wide;
    std::wstring full(needed, L'\0');
    const DWORD n = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (n == 0 || n >= needed) return wide;
    full.resize(n);
    // The prefix turns off the system's own clean-up of the path ('/' to '\\', "." and ".."),
    // which GetFullPathNameW has done.
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

void File::Close() {
    if (handle_ != kClosed) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = kClosed;
}

namespace {

// Others may go on reading, writing or renaming the file meanwhile, as on POSIX: a change shows
// in its stamp. Folders open too (backup semantics), so that they are named as such.
bool OpenRegularWide(const std::wstring& system, File* file, FileStamp* stamp,
                     BY_HANDLE_FILE_INFORMATION* info, std::string* err) {
    const HANDLE handle = CreateFileW(system.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *err = LastErrorText();
        return false;
    }
    File opened = FileOf(handle);
    const std::string problem = NotRegular(handle, info);
    if (!problem.empty()) {
        *err = problem;
        return false;
    }
    *file = std::move(opened);
    *stamp = StampFrom(*info);
    return true;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

bool LinkInfoOf(HANDLE handle, DWORD* attributes, bool* link) {
    FILE_ATTRIBUTE_TAG_INFO info = {};
    if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) {
        *attributes = info.FileAttributes;
        *link = IsLink(info.FileAttributes, info.ReparseTag);
        return true;
    }
    BY_HANDLE_FILE_INFORMATION basic;
    if (!GetFileInformationByHandle(handle, &basic)) return false;
    *attributes = basic.dwFileAttributes;
    *link = (basic.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    return true;
}

bool OpenRegularFile(const char* path, File* file, FileStamp* stamp, std::string* err) {
    file->Close();
    *stamp = FileStamp{};
    std::wstring wide;
    if (!AnsiPathOf(path, &wide, err)) return false;
    BY_HANDLE_FILE_INFORMATION info;
    return OpenRegularWide(SystemPath(std::move(wide)), file, stamp, &info, err);
}

Hold HoldFolder(const std::wstring& wide, bool follow, HANDLE* held) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    // Reading rights, not attributes alone: a handle without them takes no part in sharing, and
    // would not keep the folder from being renamed.
    const HANDLE handle = CreateFileW(
        SystemPath(wide).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return Hold::kFailed;
    DWORD attributes = 0;
    bool link = false;
    Hold hold = Hold::kHeld;
    if (!LinkInfoOf(handle, &attributes, &link)) {
        hold = Hold::kFailed;
    } else if (!follow && link) {
        hold = Hold::kLink;
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        hold = Hold::kNotFolder;
    }
    if (hold == Hold::kHeld) {
        *held = handle;
    } else {
        const DWORD error = GetLastError();
        CloseHandle(handle);
        SetLastError(error);
    }
    return hold;
}

bool OpenFileBelow(const char* path, std::size_t rootLength, File* file, FileStamp* stamp,
                   std::string* err) {
    file->Close();
    *stamp = FileStamp{};
    const std::string_view whole(path);
    if (rootLength == 0 || rootLength > whole.size()) {
        *err = "the folder it was found in is not part of its path";
        return false;
    }
    // The root ends where the walk put a separator, so it converts alone as it does in the whole.
    std::wstring wide;
    std::wstring rest;
    if (!AnsiPathOf(whole.substr(0, rootLength), &wide, err) ||
        !AnsiPathOf(whole.substr(rootLength), &rest, err)) {
        return false;
    }
    std::size_t from = wide.size();
    wide += rest;
    const char* became = "has become a link, which is not followed";
    // Each folder below the root is held as the walk holds it, so that none of them can be
    // renamed or replaced until the file is open.
    std::vector<File> held;
    while (true) {
        while (from < wide.size() && IsSeparator(wide[from])) ++from;
        std::size_t end = from;
        while (end < wide.size() && !IsSeparator(wide[end])) ++end;
        if (end == from) {
            *err = "it is a directory, not a regular file";
            return false;
        }
        if (end == wide.size()) break;
        const std::string name = Utf8(std::wstring_view(wide).substr(from, end - from));
        HANDLE folder = INVALID_HANDLE_VALUE;
        switch (HoldFolder(wide.substr(0, end), false, &folder)) {
            case Hold::kHeld:
                held.push_back(FileOf(folder));
                break;
            case Hold::kLink:
                *err = "the folder " + name + " on its way " + became;
                return false;
            case Hold::kNotFolder:
                *err = "the folder " + name + " on its way is no longer a folder";
                return false;
            case Hold::kFailed:
                *err = LastErrorText();
                return false;
        }
        from = end;
    }
    // The file is looked at first, not through a link; then read as any file is, through a
    // filter of its reparse point if it has one. That it is the one looked at, and no link put in
    // its place since, its identity shows.
    const std::wstring system = SystemPath(wide);
    const HANDLE handle =
        CreateFileW(system.c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *err = LastErrorText();
        return false;
    }
    const File probe = FileOf(handle);
    DWORD attributes = 0;
    bool link = false;
    BY_HANDLE_FILE_INFORMATION looked;
    if (!LinkInfoOf(handle, &attributes, &link) || !GetFileInformationByHandle(handle, &looked)) {
        *err = LastErrorText();
        return false;
    }
    if (link) {
        *err = std::string("it ") + became;
        return false;
    }
    BY_HANDLE_FILE_INFORMATION opened;
    if (!OpenRegularWide(system, file, stamp, &opened, err)) return false;
    if (looked.dwVolumeSerialNumber != opened.dwVolumeSerialNumber ||
        looked.nFileIndexHigh != opened.nFileIndexHigh ||
        looked.nFileIndexLow != opened.nFileIndexLow) {
        file->Close();
        *stamp = FileStamp{};
        *err = "it was replaced while it was opened";
        return false;
    }
    return true;
}

bool StampOf(const File& file, FileStamp* stamp, std::string* err) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(Handle(file), &info)) {
        *err = LastErrorText();
        return false;
    }
    *stamp = StampFrom(info);
    return true;
}

std::int64_t ReadAt(const File& file, void* buffer, std::size_t length, std::int64_t offset,
                    std::string* err) {
    // The offset travels with the call, so threads reading one file never share a position.
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(length, 1u << 30));
    DWORD read = 0;
    if (!ReadFile(Handle(file), buffer, wanted, &read, &at)) {
        const DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF) return 0;
        *err = ErrorText(error);
        return -1;
    }
    return read;
}

std::string AbsolutePath(const char* path) {
    std::wstring wide;
    std::string why;
    if (!AnsiPathOf(path, &wide, &why) || wide.empty()) return path;
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return path;
    std::wstring full(needed, L'\0');
    const DWORD n = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (n == 0 || n >= needed) return path;
    full.resize(n);
    // Back to the caller's code page, and only when nothing is lost on the way.
    std::string out;
    return ExactAnsi(full, &out) ? out : path;
}

const char* BaseName(const char* path) {
    // In a double-byte code page the second byte of a character may be '\' (0x5C): characters,
    // not bytes, are stepped over.
    const char* base = path;
    for (const char* at = path; *at != '\0'; ++at) {
        if (IsDBCSLeadByte(static_cast<BYTE>(*at)) && at[1] != '\0') {
            ++at;
            continue;
        }
        if (*at == '\\' || *at == '/' || (*at == ':' && at == path + 1)) base = at + 1;
    }
    return base;
}

std::string JoinPath(const std::string& dir, std::string_view name) {
    std::string path = dir;
    if (!path.empty() && !IsSeparator(path.back())) path += '\\';
    path.append(name);
    return path;
}

PathKind KindOf(const std::string& path, std::string* err) {
    std::wstring wide;
    if (!PathOf(path, &wide, err)) return PathKind::kUnknown;
    const HANDLE handle =
        CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (IsMissing(error)) return PathKind::kMissing;
        *err = ErrorText(error);
        return PathKind::kUnknown;
    }
    File opened = FileOf(handle);
    const DWORD type = GetFileType(handle);
    if (type != FILE_TYPE_DISK) return PathKind::kOther;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) {
        *err = LastErrorText();
        return PathKind::kUnknown;
    }
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::kDirectory
                                                                   : PathKind::kRegular;
}

std::string SystemConfigFile() {
    // The machine's settings are the values under HKLM\SOFTWARE\Zolvane (SystemSettingsKey),
    // which the installer writes: no file.
    return {};
}

bool OnlyKeeperCanChange(const std::string&, Keeper, std::string*, std::string* err) {
    *err = "machine-wide settings are not kept in a file on Windows";
    return false;
}

bool IsNullDevice(const std::string& path) {
    // NUL as cmd.exe takes it, in any case, or by its device path.
    std::string name = path;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name == "NUL" || name == "\\\\.\\NUL";
}

bool MakePrivateDirs(const std::string& dir, std::string* err) {
    if (!IsAbsolute(dir)) {
        *err = "\"" + dir + "\" is not an absolute folder";
        return false;
    }
    PrivateSecurity security;
    if (!security.Ready(err)) return false;
    for (std::size_t at = FirstComponent(dir); at <= dir.size(); ++at) {
        if (at != dir.size() && !IsSeparator(dir[at])) continue;
        const std::string prefix = dir.substr(0, at);
        std::wstring wide;
        if (!PathOf(prefix, &wide, err)) return false;
        if (!CreateDirectoryW(wide.c_str(), security.attributes()) &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            *err = "cannot make " + prefix + ": " + LastErrorText();
            return false;
        }
    }
    std::string ignored;
    if (KindOf(dir, &ignored) != PathKind::kDirectory) {
        *err = dir + " is not a folder";
        return false;
    }
    return true;
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string* err) {
    std::wstring target;
    if (!PathOf(path, &target, err)) return false;
    PrivateSecurity security;
    if (!security.Ready(err)) return false;
    // A fresh name of its own, made exclusively: two writers of the same file never share it,
    // and nothing planted at a fixed name can send the bytes elsewhere.
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::wstring aside;
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; handle == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
        aside = target + L"." + std::to_wstring(random());
        handle = CreateFileW(aside.c_str(), GENERIC_WRITE, 0, security.attributes(), CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (handle == INVALID_HANDLE_VALUE) {
        *err = LastErrorText();
        return false;
    }
    bool ok = WriteAll(handle, bytes) && FlushFileBuffers(handle);
    DWORD error = ok ? NO_ERROR : GetLastError();
    if (!CloseHandle(handle) && ok) {
        ok = false;
        error = GetLastError();
    }
    // Another writer's rename onto the same name, or a reader that opened the file without
    // letting it be replaced, holds the name for a moment: the rename is tried again.
    for (int attempt = 0; ok; ++attempt) {
        if (MoveFileExW(aside.c_str(), target.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        error = GetLastError();
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt >= 50) {
            ok = false;
        } else {
            Sleep(10);
        }
    }
    DeleteFileW(aside.c_str());
    *err = ErrorText(error);
    return false;
}

bool AppendToFile(const std::string& path, std::string_view bytes, std::string* err) {
    std::wstring wide;
    if (!PathOf(path, &wide, err)) return false;
    PrivateSecurity security;
    if (!security.Ready(err)) return false;
    // FILE_APPEND_DATA alone: every write goes to the end, as O_APPEND. Appenders still take
    // turns, by not sharing the file for writing: with it shared, two handles' appends under
    // Wine land at the end each saw, over each other. So another appender (a thread, a second
    // process adding to the same ledger), or a program that opened the file without sharing it
    // (a scanner, a backup), makes the open wait until it lets go. A link at the name is opened
    // as itself and refused.
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; handle == INVALID_HANDLE_VALUE; ++attempt) {
        handle =
            CreateFileW(wide.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                        FILE_SHARE_READ | FILE_SHARE_DELETE, security.attributes(), OPEN_ALWAYS,
                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle != INVALID_HANDLE_VALUE) break;
        const DWORD error = GetLastError();
        // An append holds the file for a write and a flush: 5 s is many appenders in a row.
        if (error != ERROR_SHARING_VIOLATION || attempt >= 1000) {
            *err = ErrorText(error);
            return false;
        }
        Sleep(5);
    }
    File file = FileOf(handle);
    BY_HANDLE_FILE_INFORMATION info;
    std::string problem = NotRegular(handle, &info);
    if (problem.empty() && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        problem = "it is a symbolic link or a junction";
    }
    if (!problem.empty()) {
        *err = problem;
        return false;
    }
    if (!WriteAll(handle, bytes) || !FlushFileBuffers(handle)) {
        *err = LastErrorText();
        return false;
    }
    return true;
}

namespace {

// "Access denied" from opening a lock file means one of three things. The file its holder has
// removed but not yet closed (delete pending) goes when the holder lets go: busy, as on POSIX.
// A folder at the name, or a file the user may not write, never frees itself: waiting on those
// would be for ever, so they fail, saying which. A file pending deletion refuses even a look at
// its attributes; the other two show theirs.
LockResult DeniedLock(const std::wstring& path, std::string* err) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        // Gone meanwhile: its holder let go, and the path is tried again.
        if (error == ERROR_ACCESS_DENIED || error == ERROR_FILE_NOT_FOUND) return LockResult::kBusy;
        *err = ErrorText(error);
        return LockResult::kFailed;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        *err = "it is a directory, not a regular file";
    } else if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        *err = "it is read-only";
    } else {
        *err = ErrorText(ERROR_ACCESS_DENIED);
    }
    return LockResult::kFailed;
}

}  // namespace

LockResult TryLock(const std::string& path, File* lock, std::string* err) {
    std::wstring wide;
    if (!PathOf(path, &wide, err)) return LockResult::kFailed;
    PrivateSecurity security;
    if (!security.Ready(err)) return LockResult::kFailed;
    const HANDLE handle =
        CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, security.attributes(),
                    OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Another program that opened the file without sharing it (a scanner, a backup) lets go
        // of it, as a holder of the lock does.
        if (error == ERROR_SHARING_VIOLATION) return LockResult::kBusy;
        if (error == ERROR_ACCESS_DENIED) return DeniedLock(wide, err);
        *err = ErrorText(error);
        return LockResult::kFailed;
    }
    File file = FileOf(handle);
    OVERLAPPED whole = {};
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        const DWORD error = GetLastError();
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return LockResult::kBusy;
        *err = ErrorText(error);
        return LockResult::kFailed;
    }
    // The holder before may have removed the file between our open and our lock: the lock is
    // then on a file no one else will find, and the path must be tried again.
    BY_HANDLE_FILE_INFORMATION held;
    BY_HANDLE_FILE_INFORMATION named;
    const HANDLE again =
        CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (again == INVALID_HANDLE_VALUE) return LockResult::kBusy;
    File current = FileOf(again);
    if (!GetFileInformationByHandle(handle, &held) || !GetFileInformationByHandle(again, &named) ||
        held.dwVolumeSerialNumber != named.dwVolumeSerialNumber ||
        held.nFileIndexHigh != named.nFileIndexHigh || held.nFileIndexLow != named.nFileIndexLow) {
        return LockResult::kBusy;
    }
    *lock = std::move(file);
    return LockResult::kLocked;
}

ReadResult OpenOwnFile(const std::string& path, File* file, std::string* err) {
    std::wstring wide;
    if (!PathOf(path, &wide, err)) return ReadResult::kFailed;
    const HANDLE handle = CreateFileW(
        wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (IsMissing(error)) return ReadResult::kMissing;
        *err = ErrorText(error);
        return ReadResult::kFailed;
    }
    File opened = FileOf(handle);
    BY_HANDLE_FILE_INFORMATION info;
    std::string problem = NotRegular(handle, &info);
    if (problem.empty() && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        problem = "it is a symbolic link or a junction";
    }
    if (!problem.empty()) {
        *err = problem;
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
    const HANDLE handle = reinterpret_cast<HANDLE>(file.native());
    char buffer[16384];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(handle, buffer, sizeof buffer, &n, nullptr)) {
            *err = LastErrorText();
            return ReadResult::kFailed;
        }
        if (n == 0) return ReadResult::kRead;
        bytes->append(buffer, n);
        if (bytes->size() > limit) {
            *err = "it is larger than " + std::to_string(limit) + " bytes";
            return ReadResult::kFailed;
        }
    }
}

bool RemoveFile(const std::string& path) {
    std::wstring wide;
    std::string why;
    if (!PathOf(path, &wide, &why)) return false;
    return DeleteFileW(wide.c_str()) || IsMissing(GetLastError());
}

// The known folders the program keeps its files in, with the variable Windows names each by, so
// that the help names the folder the program reads.
struct UserFolder {
    const KNOWNFOLDERID& id;
    const char* what;
    const char* variable;
};
const UserFolder kConfigFolder{FOLDERID_RoamingAppData, "application data", "APPDATA"};
const UserFolder kStateFolder{FOLDERID_LocalAppData, "local application data", "LOCALAPPDATA"};

FolderName NameOf(const UserFolder& folder) {
    return {JoinPath(std::string("%") + folder.variable + "%", "zolvane"), {}};
}

std::string UserConfigDir(std::string* err) {
    return KnownFolder(kConfigFolder.id, kConfigFolder.what, err);
}

std::string UserStateDir(std::string* err) {
    return KnownFolder(kStateFolder.id, kStateFolder.what, err);
}

FolderName UserConfigDirName() { return NameOf(kConfigFolder); }

FolderName UserStateDirName() { return NameOf(kStateFolder); }

std::optional<std::string> GetEnv(const char* name) {
    std::wstring wide;
    std::string why;
    if (!PathOf(name, &wide, &why)) return std::nullopt;
    std::vector<wchar_t> value(256);
    for (;;) {
        SetLastError(NO_ERROR);
        const DWORD n =
            GetEnvironmentVariableW(wide.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (n < value.size()) return Utf8(std::wstring_view(value.data(), n));
        value.resize(n);
    }
}

InterruptCancels::InterruptCancels(std::atomic<int>* flag) {
    g_interrupted_once.store(false);
    g_interrupt_flag.store(flag);
    installed_ = SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0;
}

InterruptCancels::~InterruptCancels() {
    if (installed_) SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    g_interrupt_flag.store(nullptr);
}

bool IsTerminal(std::FILE* stream) { return ConsoleOf(stream, nullptr) != nullptr; }

bool WriteText(std::FILE* stream, std::string_view text, TextForm form) {
    std::fflush(stream);
    const UINT from = form == TextForm::kUtf8 ? CP_UTF8 : CP_ACP;
    const HANDLE console = ConsoleOf(stream, nullptr);
    if (console == nullptr && from == CP_ACP) {
        return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
               std::fflush(stream) == 0;
    }
    // What is no text in its code page is shown replaced rather than dropped: the rest of the
    // line still says what happened.
    std::wstring wide;
    if (!codepage::MeasureThenConvert(
            text, &wide, [&](const char* in, int length, wchar_t* buffer, int size) {
                return MultiByteToWideChar(from, 0, in, length, buffer, size);
            })) {
        return text.empty();
    }
    if (console != nullptr) {
        // The console takes wide text in pieces it can count.
        for (std::size_t at = 0; at < wide.size();) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - at, 8192));
            DWORD written = 0;
            if (!WriteConsoleW(console, wide.data() + at, chunk, &written, nullptr) ||
                written == 0) {
                return false;
            }
            at += written;
        }
        return true;
    }
    std::string ansi;
    codepage::MeasureThenConvert(
        std::wstring_view(wide), &ansi, [](const wchar_t* in, int length, char* buffer, int size) {
            return WideCharToMultiByte(CP_ACP, 0, in, length, buffer, size, nullptr, nullptr);
        });
    return std::fwrite(ansi.data(), 1, ansi.size(), stream) == ansi.size() &&
           std::fflush(stream) == 0;
}

namespace {

// The console whose mode a TerminalEscapes changed, and the mode to give back: one at a time, as
// there is one console.
std::atomic<HANDLE> g_escapes_console{nullptr};
DWORD g_escapes_saved_mode = 0;
std::atomic<bool> g_escapes_on{false};

void RestoreConsoleMode() {
    const HANDLE console = g_escapes_console.exchange(nullptr);
    g_escapes_on.store(false);
    if (console != nullptr) SetConsoleMode(console, g_escapes_saved_mode);
}

// Runs before the handlers installed earlier (InterruptCancels'): whether or not the program ends
// on this event, the user's console keeps the mode it had. The event goes on to them.
BOOL WINAPI RestoreOnConsoleControl(DWORD) {
    RestoreConsoleMode();
    return FALSE;
}

// Whether the console obeys ESC [ K now: obeyed, it erases from the cursor on and leaves the
// cursor where it is; printed as characters, it moves the cursor, and the characters are covered
// with spaces again. The cursor stands where the progress line is to be drawn, on a line of its
// own, so erasing from there removes nothing.
bool ObeysEscapes(HANDLE console) {
    CONSOLE_SCREEN_BUFFER_INFO before;
    if (!GetConsoleScreenBufferInfo(console, &before)) return false;
    DWORD written = 0;
    if (!WriteConsoleW(console, L"\x1b[K", 3, &written, nullptr)) return false;
    CONSOLE_SCREEN_BUFFER_INFO after;
    if (!GetConsoleScreenBufferInfo(console, &after)) return false;
    if (after.dwCursorPosition.X == before.dwCursorPosition.X &&
        after.dwCursorPosition.Y == before.dwCursorPosition.Y) {
        return true;
    }
    SetConsoleCursorPosition(console, before.dwCursorPosition);
    WriteConsoleW(console, L"   ", 3, &written, nullptr);
    SetConsoleCursorPosition(console, before.dwCursorPosition);
    return false;
}

}  // namespace

TerminalEscapes::TerminalEscapes(std::FILE* stream) {
    DWORD mode = 0;
    std::fflush(stream);
    const HANDLE console = ConsoleOf(stream, &mode);
    if (console == nullptr) return;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
        g_escapes_on.store(true);
        return;
    }
    if (!SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return;
    // Some consoles take the mode and still print the sequences (Wine's): asked, not trusted.
    if (!ObeysEscapes(console)) {
        SetConsoleMode(console, mode);
        return;
    }
    g_escapes_saved_mode = mode;
    g_escapes_console.store(console);
    g_escapes_on.store(true);
    restore_ = true;
    SetConsoleCtrlHandler(RestoreOnConsoleControl, TRUE);
}

TerminalEscapes::~TerminalEscapes() {
    if (restore_) {
        SetConsoleCtrlHandler(RestoreOnConsoleControl, FALSE);
        RestoreConsoleMode();
    }
    g_escapes_on.store(false);
}

bool TerminalEscapes::Obeyed() const { return g_escapes_on.load(); }

}  // namespace os
