// Helpers the tests share: temporary directories, scoped locale and environment changes, client
// settings kept apart from the machine's, in-process sandboxes, and loopback ports that refuse
// or never complete a connection.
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
#include "sandbox/sandbox.h"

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
// names ca_file when given.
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

// Hermetic settings in which every client setting names the sandbox: its record host, client
// id and parameter key, its storage URL, and its authority as the only one trusted.
class SandboxSettings : public HermeticSettings {
public:
    explicit SandboxSettings(const sandbox::Sandbox& box);
};

// A started sandbox in a data directory of its own; fails the calling test if it cannot start.
struct RunningSandbox {
    std::unique_ptr<TempDir> dir;
    std::unique_ptr<sandbox::Sandbox> server;
};
RunningSandbox StartSandbox(const std::string& dataDir = {});

// One sandbox for a whole suite, since starting one makes keys and certificates. Derived
// fixtures that set up more call ASSERT_NO_FATAL_FAILURE(SandboxSuite::SetUp()) first.
class SandboxSuite : public testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    // Fails the test when the sandbox is not running, and clears what an earlier test left set.
    void SetUp() override;
    void TearDown() override;

    static sandbox::Sandbox& server() { return *running_->server; }
    // A folder of the suite's own for the files its tests make.
    static const std::filesystem::path& SuiteDir() { return running_->dir->path(); }
    // What the record endpoint received since this test's SetUp.
    std::vector<sandbox::SeenRequest> NewRecordRequests() const;

private:
    static RunningSandbox* running_;
    std::size_t recordRequestsBefore_ = 0;
};

// A header's value as the record endpoint received it, or "<absent>".
std::string SeenHeader(const sandbox::SeenRequest& request, const std::string& name);

// https://127.0.0.1:<port> + pathAndQuery.
std::wstring RecordUrl(int port, const std::string& pathAndQuery);

// A loopback port nobody listens on (bound once, then released).
int RefusedPort();

// 127.0.0.1:<RefusedPort()>, for a record_host setting that nothing answers.
std::string RefusedRecordHost();

// A loopback listener whose accept queue is full, so that a further connection attempt is
// never completed. Closed on destruction.
class UnansweredListener {
public:
    UnansweredListener();
    ~UnansweredListener();
    UnansweredListener(const UnansweredListener&) = delete;
    UnansweredListener& operator=(const UnansweredListener&) = delete;
    int port() const { return port_; }

private:
    int listener_ = -1;
    std::vector<int> fillers_;
    int port_ = 0;
};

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
