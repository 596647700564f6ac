/*
 * Does the tests' directory, access-list and environment work through the wide Windows calls,
 * converting names and values from and to UTF-8 at the edge. ScopedEnv reads the old value through
 * Utf8 and writes through PutEnv, both when built and when destroyed. LetOthersWrite is
 * GrantEveryone with write rights.
 */
#include <gtest/gtest.h>
// <windows.h> first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <aclapi.h>
// clang-format on

#include <cstdlib>
#include <random>
#include <system_error>

#include "tests/file_access_windows.h"
#include "tests/test_base.h"
#include "tests/wide_text_windows.h"

namespace zolvane_test {

std::wstring Wide(const std::string& utf8) {
    // No UTF-8 byte yields more than one UTF-16 unit, so the byte count plus a terminator is room
    // enough. For a two-byte "é" the buffer is 3, n is 2 with the terminator, and the result is
    // cut to 1.
    std::wstring wide(utf8.size() + 1, L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(),
                                      static_cast<int>(wide.size()));
    EXPECT_GT(n, 0) << "not UTF-8: " << utf8;
    wide.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
    return wide;
}

namespace {

std::string Utf8(const wchar_t* wide) {
    // The first call only measures. Its count includes the terminator, which the second call
    // writes and pop_back drops.
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0 && WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), n, nullptr, nullptr) != n) {
        ADD_FAILURE() << "cannot convert an environment value";
    }
    if (!utf8.empty()) utf8.pop_back();
    return utf8;
}

// The C library's wide environment, which it keeps in step with the process's own, so that
// both _wgetenv and GetEnvironmentVariableW see the change.
void PutEnv(const std::string& name, const std::optional<std::string>& value) {
    const std::wstring wideValue = value ? Wide(*value) : std::wstring();
    EXPECT_EQ(_wputenv_s(Wide(name).c_str(), wideValue.c_str()), 0) << name;
}

}  // namespace

void GrantEveryone(const std::filesystem::path& path, DWORD rights) {
    PACL old = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // `old` points into `descriptor`, so it is not freed by itself, and the descriptor must live
    // until SetEntriesInAclW has merged the old entries into a new list.
    ASSERT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &old, nullptr, &descriptor),
              ERROR_SUCCESS);
    EXPLICIT_ACCESSW access = {};
    access.grfAccessPermissions = rights;
    access.grfAccessMode = GRANT_ACCESS;
    // The entry holds for this object alone; files made later in a folder do not inherit it.
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    wchar_t everyone[] = L"Everyone";
    access.Trustee.ptstrName = everyone;
    PACL updated = nullptr;
    ASSERT_EQ(SetEntriesInAclW(1, &access, old, &updated), ERROR_SUCCESS);
    // The result is kept and checked last because a failing ASSERT_EQ returns at once, which would
    // skip both LocalFree calls.
    const DWORD rc =
        SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION, nullptr, nullptr, updated, nullptr);
    LocalFree(updated);
    LocalFree(descriptor);
    ASSERT_EQ(rc, ERROR_SUCCESS);
}

void LetOthersWrite(const std::filesystem::path& path) { GrantEveryone(path, FILE_GENERIC_WRITE); }

TempDir::TempDir() {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    std::random_device random;
    for (int attempt = 0; !ec && path_.empty() && attempt < 100; ++attempt) {
        std::filesystem::path candidate = base / ("zolvane-test-" + std::to_string(random()));
        // CreateDirectoryW fails on a name that exists, so success means the directory is new and
        // ours to remove. A taken name leads to another random one, up to 100 tries; without a
        // base folder the loop never runs.
        if (CreateDirectoryW(candidate.c_str(), nullptr)) path_ = candidate;
    }
    EXPECT_FALSE(path_.empty()) << "cannot make a temporary directory";
}

// An empty value removes a variable here, so an empty one cannot be set; no test needs one.
ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Converted to a string of our own before PutEnv changes the variable.
    if (const wchar_t* old = _wgetenv(Wide(name).c_str())) saved_ = Utf8(old);
    PutEnv(name_, value);
}

// A variable that was unset has no saved value, which PutEnv turns into an empty string and so a
// removal.
ScopedEnv::~ScopedEnv() { PutEnv(name_, saved_); }

}  // namespace zolvane_test
