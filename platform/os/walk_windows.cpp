// <windows.h> first: the other system headers build on it.
// clang-format off
#include <windows.h>
// clang-format on

#include "platform/codepage/escape.h"
#include "platform/os/link_windows.h"
#include "platform/os/stamp_windows.h"
#include "platform/os/text_windows.h"
#include "platform/os/walk.h"

namespace os {

// Each folder is held open while it is listed, and shares no delete: it, and so every folder
// above it, cannot be renamed or replaced meanwhile (by a junction, say), which makes the paths
// the listing and the opens below it go by name the folder that was judged. Windows lists a
// folder by path (FindFirstFileExW), not through a handle of the folder above as openat does.
struct WalkLevel {
    HANDLE held = INVALID_HANDLE_VALUE;
    HANDLE find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW found = {};
    bool first = false;  // `found` holds FindFirstFileExW's entry, not yet looked at
    std::wstring wide;   // the folder's path as the system takes it, without the long form
    std::string path;
    std::string relative;
    std::unique_ptr<WalkLevel> parent;

    ~WalkLevel() {
        if (find != INVALID_HANDLE_VALUE) FindClose(find);
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    }
};

namespace {

// The tag of a Unix socket (AF_UNIX) of Windows 10, which older headers lack.
constexpr DWORD kSocketTag = 0x80000023;

std::wstring Below(const std::wstring& folder, std::wstring_view name) {
    std::wstring out = folder;
    if (!out.empty() && out.back() != L'\\' && out.back() != L'/') out += L'\\';
    out.append(name);
    return out;
}

enum class Opened { kOpen, kNotFolder, kLink, kGone, kFailed };

// Holds the folder at level->wide open and starts its listing. `follow`: the root, by the path
// the user gave, through a link if that is what it names; below it, a name that has become a
// link since the folder above was listed is found as one and not entered.
Opened Open(WalkLevel* level, bool follow, std::string* err) {
    switch (HoldFolder(level->wide, follow, &level->held)) {
        case Hold::kHeld:
            break;
        case Hold::kLink:
            return Opened::kLink;
        case Hold::kNotFolder:
            return Opened::kNotFolder;
        case Hold::kFailed: {
            const DWORD error = GetLastError();
            if (!follow && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)) {
                return Opened::kGone;
            }
            // A name that is no folder cannot be opened for listing.
            if (error == ERROR_DIRECTORY) return Opened::kNotFolder;
            *err = ErrorText(error);
            return Opened::kFailed;
        }
    }
    level->find =
        FindFirstFileExW(SystemPath(Below(level->wide, L"*")).c_str(), FindExInfoBasic,
                         &level->found, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (level->find == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A drive's own folder lists no "." or "..": when empty, it lists nothing at all.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) return Opened::kOpen;
        *err = ErrorText(error);
        return Opened::kFailed;
    }
    level->first = true;
    return Opened::kOpen;
}

// What the listing says a name is; a folder is kOther here, for the caller to enter.
WalkKind KindOf(const WIN32_FIND_DATAW& found) {
    const DWORD attributes = found.dwFileAttributes;
    // dwReserved0 holds the tag of a reparse point.
    if (IsLink(attributes, found.dwReserved0)) return WalkKind::kLink;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && found.dwReserved0 == kSocketTag) {
        return WalkKind::kSocket;
    }
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return WalkKind::kDevice;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return WalkKind::kOther;
    return WalkKind::kFile;
}

}  // namespace

FileWalk::FileWalk(std::string root) : root_(std::move(root)) {}

FileWalk::~FileWalk() = default;

bool FileWalk::Next(WalkEntry* entry) {
    *entry = WalkEntry{};
    if (!started_) {
        started_ = true;
        auto root = std::make_unique<WalkLevel>();
        root->path = root_;
        std::string why;
        if (AnsiPathOf(root_, &root->wide, &why)) {
            const Opened opened = Open(root.get(), true, &why);
            if (opened == Opened::kNotFolder) why = "it is not a folder";
            if (opened == Opened::kOpen) top_ = std::move(root);
        }
        if (top_ == nullptr) {
            entry->kind = WalkKind::kError;
            entry->path = root_;
            entry->err = why;
            return true;
        }
    }
    while (top_ != nullptr) {
        if (top_->first) {
            top_->first = false;
        } else if (top_->find == INVALID_HANDLE_VALUE || !FindNextFileW(top_->find, &top_->found)) {
            const DWORD error =
                top_->find == INVALID_HANDLE_VALUE ? ERROR_NO_MORE_FILES : GetLastError();
            std::unique_ptr<WalkLevel> done = std::move(top_);
            top_ = std::move(done->parent);
            if (error == ERROR_NO_MORE_FILES) continue;
            entry->kind = WalkKind::kError;
            entry->path = std::move(done->path);
            entry->relative = std::move(done->relative);
            entry->err = "the folder could not be read to its end: " + ErrorText(error);
            return true;
        }
        const WIN32_FIND_DATAW& found = top_->found;
        const std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        *entry = WalkEntry{};
        std::string ansi;
        const bool named = ExactAnsi(name, &ansi);
        if (!named) {
            ansi = codepage::EscapeUnrepresentable(
                name, [](std::wstring_view c, std::string* bytes) { return ExactAnsi(c, bytes); });
        }
        entry->path = JoinPath(top_->path, ansi);
        entry->relative = top_->relative.empty() ? ansi : top_->relative + '/' + ansi;
        if (!named) {
            // Shown in UTF-8, as messages are: what the code page holds as it is, the rest
            // escaped as in the path.
            const std::string shown =
                codepage::EscapeUnrepresentable(name, [](std::wstring_view c, std::string* utf8) {
                    std::string ignored;
                    if (!ExactAnsi(c, &ignored)) return false;
                    *utf8 = Utf8(c);
                    return true;
                });
            entry->kind = WalkKind::kUnnamable;
            entry->err = std::string((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                                         ? "the folder's name \""
                                         : "the name \"") +
                         shown + "\" cannot be held in the ANSI code page " +
                         std::to_string(GetACP());
            return true;
        }
        entry->kind = KindOf(found);
        if (entry->kind == WalkKind::kFile) {
            entry->stamp = StampFrom(found);
        }
        if (entry->kind != WalkKind::kOther) return true;

        auto below = std::make_unique<WalkLevel>();
        below->wide = Below(top_->wide, name);
        std::string why;
        switch (Open(below.get(), false, &why)) {
            case Opened::kOpen:
                below->path = std::move(entry->path);
                below->relative = std::move(entry->relative);
                below->parent = std::move(top_);
                top_ = std::move(below);
                continue;
            case Opened::kGone:
                continue;
            case Opened::kLink:
                entry->kind = WalkKind::kLink;
                return true;
            case Opened::kNotFolder:
                // Listed as a folder, a file by now: what it holds is judged when it is opened.
                entry->kind = WalkKind::kError;
                entry->err = "it changed while its folder was read";
                return true;
            case Opened::kFailed:
                entry->kind = WalkKind::kError;
                entry->err = "the folder cannot be read: " + why;
                return true;
        }
    }
    *entry = WalkEntry{};
    return false;
}

}  // namespace os
