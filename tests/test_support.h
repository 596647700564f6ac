// Helpers the tests of the client against the sandbox share: in-process sandboxes, the settings
// that name one, and loopback ports that refuse or never complete a connection. With
// test_base.h, whose helpers they build on.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sandbox/sandbox.h"
#include "tests/test_base.h"

namespace zolvane_test {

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
    // Fails the test when the sandbox is not running, and clears what an earlier test left set:
    // faults, the token lifetime, the storage peak.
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

}  // namespace zolvane_test
