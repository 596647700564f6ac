// A registry key of a test's own, for the tests of the machine-wide settings key on Windows.
#pragma once

#include <windows.h>

#include <string>

namespace zolvane_test {

// HKCU\Software\ZolvaneTest-<random>, made empty and removed with what it holds when the
// TempKey goes. Its values are set by name; Allow opens it to more accounts.
class TempKey {
public:
    TempKey();
    ~TempKey();
    TempKey(const TempKey&) = delete;
    TempKey& operator=(const TempKey&) = delete;

    // The key as os::ReadSettingsKey takes it: "HKCU\Software\ZolvaneTest-...".
    const std::string& name() const { return name_; }

    // A value of the given type; strings are UTF-8.
    void SetString(const std::string& value, const std::string& text, DWORD type = REG_SZ);
    void SetDword(const std::string& value, DWORD number);
    void SetBinary(const std::string& value);

    // Gives the key to `owner` (an SDDL account: "BA" for the administrators, as the installer's
    // key is theirs, "BU" for the users, "WD" for everyone) with an access list that lets the
    // system and the administrators do anything and `trustee` what `rights` grant.
    void Allow(const wchar_t* trustee, DWORD rights, const wchar_t* owner = L"BA");

private:
    std::wstring path_;  // under HKCU
    std::string name_;
    HKEY key_ = nullptr;
};

}  // namespace zolvane_test
