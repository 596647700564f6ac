// What the access lists of files and registry keys allow: who besides the user can read or change
// a file (OthersCanAccess, OnlyUserCanChange), and whether anyone but the administrators can
// change a key of machine-wide settings (OnlyKeeperCanChangeKey).
// <windows.h> first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include "platform/os/access_windows.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/os/os.h"
#include "platform/os/text_windows.h"

namespace os {

namespace {

// Accounts that may change a user's files without making them less the user's: the system and
// its administrators, as root is on POSIX.
bool IsUserOrSystem(PSID sid, PSID user) {
    if (user != nullptr && EqualSid(sid, user)) return true;
    return IsWellKnownSid(sid, WinLocalSystemSid) ||
           IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
           // Granted to whoever creates a file under a folder, that is the user here.
           IsWellKnownSid(sid, WinCreatorOwnerSid);
}

// Windows' own installer account, which owns what the system ships.
bool IsTrustedInstaller(PSID sid) {
    PSID trustedInstaller = nullptr;
    if (!ConvertStringSidToSidW(L"S-1-5-80-956008885-3425870976-2733896853-3000296254",
                                &trustedInstaller)) {
        return false;
    }
    const bool same = EqualSid(sid, trustedInstaller) != 0;
    LocalFree(trustedInstaller);
    return same;
}

// Accounts that may change the machine's settings without making them less the administrators':
// the system, the administrators and TrustedInstaller, as root is on POSIX (and, for the rule's
// own tests, the user).
bool IsKeeper(PSID sid, PSID user) { return IsUserOrSystem(sid, user) || IsTrustedInstaller(sid); }

std::string AccountName(PSID sid) {
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) {
        return domainSize > 0 ? Utf8(domain) + "\\" + Utf8(name) : Utf8(name);
    }
    wchar_t* text = nullptr;
    std::string out = "an unknown account";
    if (ConvertSidToStringSidW(sid, &text)) {
        out = Utf8(text);
        LocalFree(text);
    }
    return out;
}

// The rights that read or change an object's contents, or who may change them.
struct Rights {
    ACCESS_MASK read;
    ACCESS_MASK write;
};
constexpr Rights kFileRights{FILE_READ_DATA | GENERIC_READ | GENERIC_ALL,
                             FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | DELETE |
                                 FILE_DELETE_CHILD | GENERIC_WRITE | GENERIC_ALL};
constexpr Rights kKeyRights{KEY_QUERY_VALUE | GENERIC_READ | GENERIC_ALL,
                            KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | WRITE_DAC |
                                WRITE_OWNER | DELETE | GENERIC_WRITE | GENERIC_ALL};

// What the access list of a file grants to accounts other than the user and the system.
struct Grant {
    std::string account;
    bool read = false;
    bool write = false;
};

struct Security {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    ~Security() {
        if (descriptor != nullptr) LocalFree(descriptor);
    }
};

bool ReadSecurity(const std::wstring& path, Security* security, std::string* err) {
    const DWORD rc = GetNamedSecurityInfoW(
        path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
        &security->owner, nullptr, &security->dacl, nullptr, &security->descriptor);
    if (rc != ERROR_SUCCESS) {
        *err = ErrorText(rc);
        return false;
    }
    return true;
}

// Grants to others than those `trusted` accepts, from the allowing entries that apply to the
// object itself; a missing access list lets everyone do everything.
std::vector<Grant> OthersGrants(const Security& security, PSID user,
                                bool (*trusted)(PSID sid, PSID user) = IsUserOrSystem,
                                const Rights& rights = kFileRights) {
    std::vector<Grant> grants;
    if (security.dacl == nullptr) {
        grants.push_back({"Everyone", true, true});
        return grants;
    }
    for (DWORD i = 0; i < security.dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(security.dacl, i, &entry)) continue;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
            continue;
        }
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if (trusted(sid, user)) continue;
        const bool read = (allowed->Mask & rights.read) != 0;
        const bool write = (allowed->Mask & rights.write) != 0;
        if (read || write) grants.push_back({AccountName(sid), read, write});
    }
    return grants;
}

// The grants as icacls shows them: "Everyone:(R)", "BUILTIN\Users:(RW)".
std::string Shown(const std::vector<Grant>& grants) {
    std::string out;
    for (const Grant& grant : grants) {
        if (!out.empty()) out += ", ";
        out += grant.account + ":(" + (grant.read ? "R" : "") + (grant.write ? "W" : "") + ")";
    }
    return out;
}

std::string UserName() {
    wchar_t name[257];
    DWORD size = 257;
    return GetUserNameW(name, &size) ? Utf8(name) : std::string("%USERNAME%");
}

}  // namespace

// Readers alike: the machine's settings are not a file here (SystemConfigFile).
std::optional<OpenToOthers> OthersCanAccess(const std::string& path, Readers) {
    std::wstring wide;
    std::string why;
    Security security;
    if (!PathOf(path, &wide, &why) || !ReadSecurity(wide, &security, &why)) return std::nullopt;
    const UserSid user;
    const std::vector<Grant> grants = OthersGrants(security, user.sid());
    if (grants.empty()) return std::nullopt;
    bool read = false;
    for (const Grant& grant : grants) read = read || grant.read;
    return OpenToOthers{read, Shown(grants), MakePrivateCommand(path, false)};
}

std::string MakePrivateCommand(const std::string& path, bool folder) {
    // (OI)(CI): what the folder holds, and will hold, inherits the user's entry alone.
    return "icacls \"" + path + "\" /inheritance:r /grant:r \"" + UserName() +
           (folder ? ":(OI)(CI)F\"" : ":F\"");
}

bool OnlyUserCanChange(const std::string& path, std::string* err) {
    std::wstring wide;
    if (!PathOf(path, &wide, err)) return false;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        *err = LastErrorText();
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        *err = "it is a symbolic link or a junction";
        return false;
    }
    Security security;
    if (!ReadSecurity(wide, &security, err)) return false;
    const UserSid user;
    if (security.owner == nullptr || !IsUserOrSystem(security.owner, user.sid())) {
        *err = "it belongs to another user (" +
               (security.owner ? AccountName(security.owner) : std::string("no owner")) + ")";
        return false;
    }
    std::vector<Grant> writers;
    for (Grant& grant : OthersGrants(security, user.sid())) {
        if (grant.write) writers.push_back(std::move(grant));
    }
    if (!writers.empty()) {
        *err = "others can write to it (" + Shown(writers) + ")";
        return false;
    }
    return true;
}

bool OnlyKeeperCanChangeKey(HKEY key, Keeper keeper, std::string* err) {
    Security security;
    const DWORD rc = GetSecurityInfo(
        key, SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
        &security.owner, nullptr, &security.dacl, nullptr, &security.descriptor);
    if (rc != ERROR_SUCCESS) {
        *err = "its access list cannot be read: " + ErrorText(rc);
        return false;
    }
    const UserSid user;
    PSID keeperUser = keeper == Keeper::kUser ? user.sid() : nullptr;
    // Those the list lets change it are named first: Wine makes the caller's group the owner of
    // a key whose list it changes, so a list opened to users would otherwise be reported as a
    // change of owner.
    std::vector<Grant> writers;
    for (Grant& grant : OthersGrants(security, keeperUser, IsKeeper, kKeyRights)) {
        if (grant.write) writers.push_back(std::move(grant));
    }
    if (!writers.empty()) {
        *err = "others than the administrators can change it (" + Shown(writers) + ")";
        return false;
    }
    if (security.owner == nullptr || !IsKeeper(security.owner, keeperUser)) {
        *err = "it belongs to " +
               (security.owner ? AccountName(security.owner) : std::string("no one")) +
               ", not to the administrators or the system";
        return false;
    }
    return true;
}

}  // namespace os
