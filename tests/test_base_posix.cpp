/*
 * Makes temporary directories and scoped environment changes with POSIX calls. A ScopedEnv saves
 * the old value when built and puts it back when destroyed, so nested scopes on one variable must
 * end in reverse order.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "tests/test_base.h"

namespace zolvane_test {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zolvane-test-XXXXXX";
    // mkdtemp replaces the X's in the string's own buffer, so pattern holds the real name only
    // after it succeeds.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    EXPECT_FALSE(path_.empty()) << "cannot make a temporary directory";
}

void LetOthersWrite(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::permissions(path, std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::add, ec);
    EXPECT_FALSE(ec) << path << ": " << ec.message();
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied before setenv, which may invalidate the pointer. An unset variable leaves saved_
    // without a value, unlike one set to empty.
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (saved_) {
        setenv(name_.c_str(), saved_->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

}  // namespace zolvane_test
