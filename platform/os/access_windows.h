// Access lists on Windows, for the Windows sources of platform/os only: the user the program runs
// as, the access list of what it makes private to that user, and the rule a key of machine-wide
// settings must meet.
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

#include <string>
#include <vector>

#include "platform/os/os.h"

namespace os {

// The user the program runs as, for owners and private access lists.
class UserSid {
public:
    UserSid() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        DWORD size = 0;
        if (!GetTokenInformation(token, TokenUser, nullptr, 0, &size) &&
            GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
            buffer_.resize(size);
            if (!GetTokenInformation(token, TokenUser, buffer_.data(), size, &size)) {
                buffer_.clear();
            }
        }
        CloseHandle(token);
    }
    PSID sid() const {
        return buffer_.empty() ? nullptr
                               : reinterpret_cast<const TOKEN_USER*>(buffer_.data())->User.Sid;
    }

private:
    std::vector<unsigned char> buffer_;
};

// A security descriptor that gives the user alone full access, inherited by what a folder
// holds, and takes nothing from the folder above: what POSIX says with modes 0600 and 0700.
class PrivateSecurity {
public:
    PrivateSecurity() {
        PSID sid = user_.sid();
        if (sid == nullptr) return;
        const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
        acl_.resize(aclSize);
        ACL* acl = reinterpret_cast<ACL*>(acl_.data());
        ok_ = InitializeAcl(acl, aclSize, ACL_REVISION) &&
              AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                    FILE_ALL_ACCESS, sid) &&
              InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
              SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
              SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = &descriptor_;
        attributes_.bInheritHandle = FALSE;
    }
    PrivateSecurity(const PrivateSecurity&) = delete;
    PrivateSecurity& operator=(const PrivateSecurity&) = delete;

    // Null when the descriptor could not be made: a file must then not be made at all.
    SECURITY_ATTRIBUTES* attributes() { return ok_ ? &attributes_ : nullptr; }
    // False, saying why, when it could not be made.
    bool Ready(std::string* err) const {
        if (!ok_) *err = "cannot make an access list private to the user";
        return ok_;
    }

private:
    UserSid user_;
    std::vector<unsigned char> acl_;
    SECURITY_DESCRIPTOR descriptor_ = {};
    SECURITY_ATTRIBUTES attributes_ = {};
    bool ok_ = false;
};

// Whether no one but `keeper` can change the registry key open at `key` (which needs READ_CONTROL):
// its owner, and every account its access list lets change it, are the system, the administrators
// or TrustedInstaller (with Keeper::kUser, also the user). False, with *err saying whose it is or
// who else can change it, otherwise.
bool OnlyKeeperCanChangeKey(HKEY key, Keeper keeper, std::string* err);

}  // namespace os
