/*
 * Builds the system-independent test helpers on the temporary directories and environment scopes
 * that each system makes its own way. HermeticSettings stacks ScopedEnv changes over a fresh
 * folder and unwinds them on destruction. The free functions read, rewrite, hash or generate test
 * content.
 */
#include "tests/test_base.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/qiniu/etag.h"

namespace zolvane_test {

std::string Utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string FileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Made by each system's own call (test_base_posix.cpp, test_base_windows.cpp); removed alike.
TempDir::~TempDir() {
    // The path is empty when the constructor could not make the directory.
    if (path_.empty()) return;
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

HermeticSettings::HermeticSettings(const std::string& caFile) {
    Set("XDG_CONFIG_HOME", configHome_.path().string());
    for (const char* name :
         {"ZOLVANE_CONFIG", "ZOLVANE_RECORD_HOST", "ZOLVANE_CLIENT_ID", "ZOLVANE_PARAM_KEY",
          "ZOLVANE_UPLOAD_URL", "ZOLVANE_UPLOAD_THREADS", "ZOLVANE_RESUMABLE_THRESHOLD",
          "ZOLVANE_UPLOAD_RATE_LIMIT", "ZOLVANE_UPLOAD_JOBS"}) {
        Set(name, std::nullopt);
    }
    // Resume records of unfinished uploads stay out of the user's own state folder.
    Set("XDG_STATE_HOME", (configHome_.path() / "state").string());
    Set("ZOLVANE_CA_FILE", caFile.empty() ? std::nullopt : std::optional<std::string>(caFile));
    for (const char* name : {"no_proxy", "NO_PROXY"}) Set(name, "127.0.0.1,localhost");
}

// A vector promises no order for destroying its elements, so they are popped from the back by
// hand.
HermeticSettings::~HermeticSettings() {
    while (!env_.empty()) env_.pop_back();
}

// Held by pointer because ScopedEnv can be neither copied nor moved, as a growing vector would
// need.
void HermeticSettings::Set(const char* name, std::optional<std::string> value) {
    env_.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
}

std::string ClientEtagOf(const std::string& bytes) {
    qiniu::Etag etag;
    etag.Update(bytes.data(), bytes.size());
    std::string out;
    EXPECT_TRUE(etag.Final(&out));
    return out;
}

void RewriteInPlace(const std::filesystem::path& path, const std::string& content,
                    std::optional<std::filesystem::file_time_type> mtime) {
    const auto before = std::filesystem::last_write_time(path);
    // Opening with in and out does not truncate: 4 bytes written over a 10-byte file leave its
    // last 6. The temporary stream closes with this statement, so no late flush changes the time
    // set next.
    std::fstream(path, std::ios::in | std::ios::out | std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
    std::filesystem::last_write_time(path, mtime.value_or(before + std::chrono::seconds(1)));
}

std::string Content(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    // The multiplier is odd, so different seeds start from different states. Seed 0 starts at 1;
    // its first round ends at 270369, whose low byte 0x21 is kept.
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

std::int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace zolvane_test
