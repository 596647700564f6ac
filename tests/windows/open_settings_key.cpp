// Lets the users set values under HKLM\SOFTWARE\Zolvane (64-bit view), the administrators still its
// owners, as a careless administrator's "Permissions..." in regedit would: the programs must then
// skip the key with a warning. For the installer's test (msi_install.sh); never shipped.
#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <cstdio>

int wmain() {
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zolvane", 0,
                            READ_CONTROL | WRITE_DAC | WRITE_OWNER | KEY_WOW64_64KEY, &key);
    if (rc != ERROR_SUCCESS) {
        std::fprintf(stderr, "open_settings_key: cannot open the key: error %ld\n", rc);
        return 1;
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"O:BAD:(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)(A;CI;0x2;;;BU)", SDDL_REVISION_1,
            &descriptor, nullptr)) {
        std::fprintf(stderr, "open_settings_key: cannot make the access list: error %lu\n",
                     GetLastError());
        return 1;
    }
    PSID owner = nullptr;
    PACL dacl = nullptr;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    const DWORD set = SetSecurityInfo(key, SE_REGISTRY_KEY,
                                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, owner,
                                      nullptr, dacl, nullptr);
    LocalFree(descriptor);
    RegCloseKey(key);
    if (set != ERROR_SUCCESS) {
        std::fprintf(stderr, "open_settings_key: cannot set the access list: error %lu\n", set);
        return 1;
    }
    return 0;
}
