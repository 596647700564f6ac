// The machine-wide settings in the registry: the key the installer writes, and its values as
// text once the key's access list shows that only its keeper can have written them.
// <windows.h> first: the other system headers build on it.
// clang-format off
#include <windows.h>
// clang-format on

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/access_windows.h"
#include "platform/os/os.h"
#include "platform/os/text_windows.h"

namespace os {

namespace {

// Closed when it goes.
class KeyHandle {
public:
    KeyHandle() = default;
    ~KeyHandle() {
        if (key_ != nullptr) RegCloseKey(key_);
    }
    KeyHandle(const KeyHandle&) = delete;
    KeyHandle& operator=(const KeyHandle&) = delete;
    HKEY* out() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// The root and the path under it of "HKLM\..." or "HKCU\..."; null for another root.
HKEY RootOf(std::string_view key, std::string_view* under) {
    const struct {
        std::string_view prefix;
        HKEY root;
    } roots[] = {{"HKLM\\", HKEY_LOCAL_MACHINE}, {"HKCU\\", HKEY_CURRENT_USER}};
    for (const auto& r : roots) {
        if (key.starts_with(r.prefix)) {
            *under = key.substr(r.prefix.size());
            return r.root;
        }
    }
    return nullptr;
}

const char* TypeName(DWORD type) {
    switch (type) {
        case REG_BINARY:
            return "REG_BINARY";
        case REG_MULTI_SZ:
            return "REG_MULTI_SZ";
        case REG_QWORD:
            return "REG_QWORD";
        case REG_NONE:
            return "REG_NONE";
        default:
            return "a type that is no text";
    }
}

// A string's data as wide text: without the terminating NULs it may or may not carry.
std::wstring WideData(const std::vector<BYTE>& data, DWORD size) {
    std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

std::wstring Expanded(const std::wstring& text) {
    const DWORD needed = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (needed == 0) return text;
    std::wstring out(needed, L'\0');
    const DWORD n = ExpandEnvironmentStringsW(text.c_str(), out.data(), needed);
    if (n == 0 || n > needed) return text;
    out.resize(n - 1);
    return out;
}

KeyValue ValueOf(const std::wstring& name, DWORD type, const std::vector<BYTE>& data, DWORD size) {
    KeyValue value{Utf8(name), {}, {}};
    switch (type) {
        case REG_SZ:
            value.text = Utf8(WideData(data, size));
            break;
        case REG_EXPAND_SZ:
            value.text = Utf8(Expanded(WideData(data, size)));
            break;
        case REG_DWORD:
            if (size == sizeof(DWORD)) {
                DWORD number = 0;
                std::memcpy(&number, data.data(), sizeof number);
                value.text = std::to_string(number);
            } else {
                value.problem = "it is a REG_DWORD of " + std::to_string(size) + " bytes";
            }
            break;
        default:
            value.problem = std::string("it is of type ") + TypeName(type) + ", not a string";
    }
    return value;
}

}  // namespace

std::string SystemSettingsKey() { return "HKLM\\SOFTWARE\\Zolvane"; }

KeyRead ReadSettingsKey(const std::string& key, Keeper keeper, std::vector<KeyValue>* values,
                        std::string* err) {
    values->clear();
    std::string_view under;
    const HKEY root = RootOf(key, &under);
    if (root == nullptr) {
        *err = "it is under no root the program reads (HKLM or HKCU)";
        return KeyRead::kSkipped;
    }
    std::wstring path;
    if (!PathOf(under, &path, err)) return KeyRead::kSkipped;
    KeyHandle handle;
    // The 64-bit view, where the installer of a 64-bit program writes.
    LONG rc = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, handle.out());
    if (rc == ERROR_FILE_NOT_FOUND) return KeyRead::kMissing;
    if (rc != ERROR_SUCCESS) {
        *err = "it cannot be opened: " + ErrorText(static_cast<DWORD>(rc));
        return KeyRead::kSkipped;
    }
    // Judged by the handle the values are read through: no one can swap the key in between.
    if (!OnlyKeeperCanChangeKey(handle.get(), keeper, err)) return KeyRead::kSkipped;

    DWORD count = 0;
    DWORD longestName = 0;
    DWORD longestData = 0;
    rc = RegQueryInfoKeyW(handle.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          &count, &longestName, &longestData, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) {
        *err = "it cannot be read: " + ErrorText(static_cast<DWORD>(rc));
        return KeyRead::kSkipped;
    }
    std::vector<KeyValue> read;
    for (DWORD index = 0, resized = 0;;) {
        // Sized by the longest the key held when last asked; a longer one is asked again.
        std::wstring name(longestName + 1, L'\0');
        std::vector<BYTE> data(longestData + sizeof(wchar_t));
        DWORD nameSize = static_cast<DWORD>(name.size());
        DWORD dataSize = static_cast<DWORD>(data.size());
        DWORD type = REG_NONE;
        rc = RegEnumValueW(handle.get(), index, name.data(), &nameSize, nullptr, &type, data.data(),
                           &dataSize);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc == ERROR_MORE_DATA) {
            // A value grew since the sizes were asked: asked again, a few times at most.
            if (++resized > 8 ||
                RegQueryInfoKeyW(handle.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 &count, &longestName, &longestData, nullptr,
                                 nullptr) != ERROR_SUCCESS) {
                *err = "it changed while it was read";
                return KeyRead::kSkipped;
            }
            continue;
        }
        if (rc != ERROR_SUCCESS) {
            *err = "it cannot be read: " + ErrorText(static_cast<DWORD>(rc));
            return KeyRead::kSkipped;
        }
        name.resize(nameSize);
        read.push_back(ValueOf(name, type, data, dataSize));
        ++index;
    }
    *values = std::move(read);
    return KeyRead::kRead;
}

}  // namespace os
