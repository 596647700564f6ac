#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <random>
#include <system_error>

#include "tests/test_base.h"
#include "tests/wide_text_windows.h"

namespace zolvane_test {

std::wstring Wide(const std::string& utf8) {
    std::wstring wide(utf8.size() + 1, L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(),
                                      static_cast<int>(wide.size()));
    EXPECT_GT(n, 0) << "not UTF-8: " << utf8;
    wide.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
    return wide;
}

namespace {

std::string Utf8(const wchar_t* wide) {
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

TempDir::TempDir() {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    std::random_device random;
    for (int attempt = 0; !ec && path_.empty() && attempt < 100; ++attempt) {
        std::filesystem::path candidate = base / ("zolvane-test-" + std::to_string(random()));
        if (CreateDirectoryW(candidate.c_str(), nullptr)) path_ = candidate;
    }
    EXPECT_FALSE(path_.empty()) << "cannot make a temporary directory";
}

// An empty value removes a variable here, so an empty one cannot be set; no test needs one.
ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const wchar_t* old = _wgetenv(Wide(name).c_str())) saved_ = Utf8(old);
    PutEnv(name_, value);
}

ScopedEnv::~ScopedEnv() { PutEnv(name_, saved_); }

}  // namespace zolvane_test
