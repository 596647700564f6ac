// Helpers the transport tests share: temporary directories, scoped locale and environment
// changes, in-process sandboxes, and ports that refuse or never complete a connection.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sandbox/sandbox.h"

namespace transport_test {

// A fresh directory under TMPDIR, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Switches the process's locale for one scope. ok() is false when the locale is not installed.
class ScopedLocale {
public:
    explicit ScopedLocale(const char* name);
    ~ScopedLocale();
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;
    bool ok() const { return ok_; }

private:
    std::string saved_;
    bool ok_ = false;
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
// ZOLVANE_* variable, no proxy for loopback; ca_file names ca_file when given.
class HermeticSettings {
public:
    explicit HermeticSettings(const std::string& caFile = {});

private:
    TempDir configHome_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// A started sandbox in a data directory of its own; fails the calling test if it cannot start.
struct RunningSandbox {
    std::unique_ptr<TempDir> dir;
    std::unique_ptr<sandbox::Sandbox> server;
};
RunningSandbox StartSandbox(const std::string& dataDir = {});

// https://127.0.0.1:<port> + pathAndQuery.
std::wstring RecordUrl(int port, const std::string& pathAndQuery);

// A loopback port nobody listens on (bound once, then released).
int RefusedPort();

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

}  // namespace transport_test
