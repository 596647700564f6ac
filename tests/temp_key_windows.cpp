/*
 * Makes a randomly named registry key under HKCU, fills it with values and replaces its owner and
 * access list on request. The constructor opens the key with full access, and the setters and
 * Allow work through that one handle until the destructor closes it and deletes the tree. Failed
 * calls are reported as test failures, not as return values.
 */
#include "tests/temp_key_windows.h"

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <windows.h>

#include <random>
#include <string>

#include "tests/wide_text_windows.h"

namespace zolvane_test {

TempKey::TempKey() {
    const std::string leaf = "ZolvaneTest-" + std::to_string(std::random_device{}());
    path_ = L"Software\\" + Wide(leaf);
    name_ = "HKCU\\Software\\" + leaf;
    const LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0,
                                    KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key_, nullptr);
    EXPECT_EQ(rc, ERROR_SUCCESS) << name_;
}

TempKey::~TempKey() {
    if (key_ != nullptr) RegCloseKey(key_);
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
}

void TempKey::SetString(const std::string& value, const std::string& text, DWORD type) {
    const std::wstring data = Wide(text);
    // The registry counts bytes, and the terminating null belongs to the data: "ab" is stored as
    // (2 + 1) * 2 = 6 bytes.
    EXPECT_EQ(RegSetValueExW(key_, Wide(value).c_str(), 0, type,
                             reinterpret_cast<const BYTE*>(data.c_str()),
                             static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS)
        << value;
}

void TempKey::SetDword(const std::string& value, DWORD number) {
    EXPECT_EQ(RegSetValueExW(key_, Wide(value).c_str(), 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&number), sizeof number),
              ERROR_SUCCESS)
        << value;
}

void TempKey::SetBinary(const std::string& value) {
    const BYTE bytes[] = {1, 2, 3};
    EXPECT_EQ(RegSetValueExW(key_, Wide(value).c_str(), 0, REG_BINARY, bytes, sizeof bytes),
              ERROR_SUCCESS)
        << value;
}

void TempKey::Allow(const wchar_t* trustee, DWORD rights, const wchar_t* owner) {
    // The rights go in as a decimal number: KEY_READ for "BU" adds (A;;131097;;;BU). The P, with
    // the PROTECTED flag below, keeps entries of the parent key from being inherited.
    const std::wstring text = L"O:" + std::wstring(owner) + L"D:P(A;;KA;;;BA)(A;;KA;;;SY)(A;;" +
                              std::to_wstring(rights) + L";;;" + trustee + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
    PSID ownerSid = nullptr;
    BOOL defaulted = FALSE;
    BOOL present = FALSE;
    PACL dacl = nullptr;
    // The owner and the list are pointers into the descriptor, so it can be freed only after
    // SetSecurityInfo has used them.
    GetSecurityDescriptorOwner(descriptor, &ownerSid, &defaulted);
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    const DWORD rc = SetSecurityInfo(key_, SE_REGISTRY_KEY,
                                     OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                         PROTECTED_DACL_SECURITY_INFORMATION,
                                     ownerSid, nullptr, dacl, nullptr);
    // Freed before the check, since a failing ASSERT returns from the function at once.
    LocalFree(descriptor);
    ASSERT_EQ(rc, ERROR_SUCCESS) << name_;
}

}  // namespace zolvane_test
