// The installer's own code, in a DLL the .msi carries and never installs: it writes the
// machine-wide settings given as properties (RECORD_HOST=... on msiexec's command line) as string
// values under HKLM\SOFTWARE\Zolvane, keeps those an upgrade is not given, and takes them away
// when the program is uninstalled.
//
// The Registry table could write them, but Windows Installer puts what that table writes into a
// verbose log (RegAddValue, with the value) whatever MsiHiddenProperties says, and Wine's
// installer logs it too; one of the values is the parameter key. A deferred action whose target
// is hidden gets its data (CustomActionData) without any of it being logged. Every line this
// code logs names settings, never a value.
//
// The settings' names come from the property ZOLVANE_SETTINGS, one a line; the property giving
// each is its name in capitals (record_host: RECORD_HOST).
// clang-format off
#include <windows.h>
#include <msi.h>
#include <msiquery.h>
#include <sddl.h>
// clang-format on

#include <cwctype>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/os.h"

namespace {

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

// HKLM\SOFTWARE\Zolvane, as the program names it; SubKey() is its path under HKLM.
std::wstring KeyName() { return Wide(os::SystemSettingsKey()); }
std::wstring SubKey() { return KeyName().substr(KeyName().find(L'\\') + 1); }

// A property's value; empty when it is not set.
std::wstring Property(MSIHANDLE install, const wchar_t* name) {
    wchar_t none[1] = L"";
    DWORD size = 0;
    if (MsiGetPropertyW(install, name, none, &size) != ERROR_MORE_DATA) return {};
    std::wstring value(size + 1, L'\0');
    size += 1;
    if (MsiGetPropertyW(install, name, value.data(), &size) != ERROR_SUCCESS) return {};
    value.resize(size);
    return value;
}

// The lines of a text, without empty ones.
std::vector<std::wstring> Lines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find(L'\n', at);
        if (end == std::wstring::npos) end = text.size();
        std::wstring line = text.substr(at, end - at);
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        if (!line.empty()) lines.push_back(std::move(line));
        at = end + 1;
    }
    return lines;
}

// A line in the installer's log.
void Log(MSIHANDLE install, const std::wstring& text) {
    const MSIHANDLE record = MsiCreateRecord(0);
    if (record == 0) return;
    MsiRecordSetStringW(record, 0, text.c_str());
    MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
    MsiCloseHandle(record);
}

std::wstring Code(LONG rc) { return std::to_wstring(static_cast<unsigned long>(rc)); }

std::wstring Joined(const std::vector<std::wstring>& names) {
    std::wstring out;
    for (const std::wstring& name : names) out += (out.empty() ? L"" : L", ") + name;
    return out.empty() ? L"none" : out;
}

// The settings already under the key, when the program itself would take them: a key others
// than the administrators can change gives nothing to keep.
std::map<std::wstring, std::wstring> KeptSettings(MSIHANDLE install) {
    std::map<std::wstring, std::wstring> kept;
    std::vector<os::KeyValue> values;
    std::string why;
    switch (
        os::ReadSettingsKey(os::SystemSettingsKey(), os::Keeper::kAdministrator, &values, &why)) {
        case os::KeyRead::kMissing:
            break;
        case os::KeyRead::kSkipped:
            Log(install, L"Zolvane: nothing under " + KeyName() + L" is kept: " + Wide(why));
            break;
        case os::KeyRead::kRead:
            for (const os::KeyValue& value : values) {
                if (value.problem.empty()) kept[Wide(value.name)] = Wide(value.text);
            }
            break;
    }
    return kept;
}

}  // namespace

// Immediate, before an older build is removed: what WriteMachineSettings is to write, one
// "name=value" line a setting, into its data. A setting given as a property replaces the one under
// the key; one not given keeps it, so that an upgrade without the properties keeps the machine's
// settings whatever the older build's removal does to them.
extern "C" __declspec(dllexport) UINT __stdcall GatherMachineSettings(MSIHANDLE install) {
    const std::map<std::wstring, std::wstring> kept = KeptSettings(install);
    std::wstring data;
    std::vector<std::wstring> given;
    std::vector<std::wstring> keeping;
    for (const std::wstring& name : Lines(Property(install, L"ZOLVANE_SETTINGS"))) {
        std::wstring property = name;
        for (wchar_t& c : property) c = static_cast<wchar_t>(towupper(c));
        std::wstring value = Property(install, property.c_str());
        std::vector<std::wstring>* from = &given;
        if (value.empty()) {
            const auto found = kept.find(name);
            if (found == kept.end() || found->second.empty()) continue;
            value = found->second;
            from = &keeping;
        }
        // No setting holds a line break, and one would end this line early.
        if (value.find_first_of(L"\r\n") != std::wstring::npos) {
            Log(install, L"Zolvane: " + name + L" holds a line break and is left out");
            continue;
        }
        from->push_back(name);
        data += name + L"=" + value + L"\n";
    }
    const UINT rc = MsiSetPropertyW(install, L"WriteMachineSettings", data.c_str());
    Log(install, L"Zolvane: settings given: " + Joined(given) + L"; kept from " + KeyName() +
                     L": " + Joined(keeping));
    return rc == ERROR_SUCCESS ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
}

// Deferred, as the system: writes the "name=value" lines of its data. A key it makes gets the
// access list the program trusts (the system and the administrators change it, users read it),
// whatever the key above lets; a key already there keeps its own list, which the program checks.
extern "C" __declspec(dllexport) UINT __stdcall WriteMachineSettings(MSIHANDLE install) {
    std::vector<std::pair<std::wstring, std::wstring>> settings;
    for (const std::wstring& line : Lines(Property(install, L"CustomActionData"))) {
        const std::size_t eq = line.find(L'=');
        if (eq != std::wstring::npos)
            settings.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    if (settings.empty()) {
        Log(install, L"Zolvane: no machine-wide setting to write");
        return ERROR_SUCCESS;
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)", SDDL_REVISION_1, &descriptor,
            nullptr)) {
        Log(install, L"Zolvane: cannot make the access list of " + KeyName() + L": error " +
                         Code(static_cast<LONG>(GetLastError())));
        return ERROR_INSTALL_FAILURE;
    }
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    HKEY key = nullptr;
    LONG rc =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, SubKey().c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | KEY_WOW64_64KEY, &attributes, &key, nullptr);
    LocalFree(descriptor);
    if (rc != ERROR_SUCCESS) {
        Log(install, L"Zolvane: cannot open " + KeyName() + L": error " + Code(rc));
        return ERROR_INSTALL_FAILURE;
    }
    std::vector<std::wstring> written;
    for (const auto& [name, value] : settings) {
        rc = RegSetValueExW(key, name.c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        if (rc != ERROR_SUCCESS) {
            Log(install,
                L"Zolvane: cannot write " + name + L" under " + KeyName() + L": error " + Code(rc));
            RegCloseKey(key);
            return ERROR_INSTALL_FAILURE;
        }
        written.push_back(name);
    }
    RegCloseKey(key);
    Log(install, L"Zolvane: wrote " + Joined(written) + L" under " + KeyName());
    return ERROR_SUCCESS;
}

// Deferred, as the system, at uninstall: removes the settings named in its data (one a line),
// then the key when nothing else is left in it. What cannot be removed is logged and left: the
// program is gone either way.
extern "C" __declspec(dllexport) UINT __stdcall RemoveMachineSettings(MSIHANDLE install) {
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, SubKey().c_str(), 0,
                            KEY_SET_VALUE | KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key);
    if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) {
        Log(install, L"Zolvane: cannot open " + KeyName() + L": error " + Code(rc));
        return ERROR_SUCCESS;
    }
    for (const std::wstring& name : Lines(Property(install, L"CustomActionData"))) {
        rc = RegDeleteValueW(key, name.c_str());
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
            Log(install, L"Zolvane: cannot remove " + name + L" under " + KeyName() + L": error " +
                             Code(rc));
        }
    }
    DWORD subkeys = 0;
    DWORD values = 0;
    rc = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                          nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return ERROR_SUCCESS;
    if (subkeys != 0 || values != 0) {
        Log(install, L"Zolvane: " + KeyName() + L" holds values or keys of others and is kept");
        return ERROR_SUCCESS;
    }
    rc = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, SubKey().c_str(), KEY_WOW64_64KEY, 0);
    if (rc != ERROR_SUCCESS) {
        Log(install, L"Zolvane: cannot remove " + KeyName() + L": error " + Code(rc));
    }
    return ERROR_SUCCESS;
}
