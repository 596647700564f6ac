// Helpers the tests share on every system: temporary directories, scoped locale and environment
// changes, client settings kept apart from the machine's, and test content.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/scoped_locale.h"

namespace zolvane_test {

using ::ScopedLocale;

constexpr std::size_t kMiB = 1 << 20;

// A fresh directory under TMPDIR, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets (or, with nullopt, removes) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// Keeps settings and proxies of the machine running the tests out of them: no config file, no
// ZOLVANE_* variable, no proxy for loopback, a state folder (resume records) of its own; ca_file
// names ca_file when given. The folders come from the XDG variables, so on Windows, whose user
// folders are known folders, only the variables are kept out.
class HermeticSettings {
public:
    explicit HermeticSettings(const std::string& caFile = {});
    ~HermeticSettings();
    HermeticSettings(const HermeticSettings&) = delete;
    HermeticSettings& operator=(const HermeticSettings&) = delete;

protected:
    // Changes are undone newest first, so a variable changed twice ends as it was before both.
    void Set(const char* name, std::optional<std::string> value);

private:
    TempDir configHome_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// A path's name as the programs take file names: its UTF-8 bytes.
std::string Utf8(const std::filesystem::path& path);

// Lets others than the user write to a file or folder, as a careless copy or share would: mode
// o+w on POSIX, an entry granting Everyone write access on Windows.
void LetOthersWrite(const std::filesystem::path& path);

// A file's whole bytes; empty when it cannot be read.
std::string FileBytes(const std::filesystem::path& path);

// Bytes that differ from seed to seed, so that two uploads never share content by accident.
std::string Content(std::size_t size, std::uint32_t seed);

// Seconds since the epoch, for upload tokens' deadlines.
std::int64_t NowSeconds();

// The storage client's etag of bytes held in memory.
std::string ClientEtagOf(const std::string& bytes);

// Writes content over the file where it is, as an editor saving in place, and sets its
// modification time to `mtime` (a second after the old one when not given, since the file
// system's clock may not have moved since the file was made).
void RewriteInPlace(const std::filesystem::path& path, const std::string& content,
                    std::optional<std::filesystem::file_time_type> mtime = std::nullopt);

}  // namespace zolvane_test
