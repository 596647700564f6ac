// What the storage client's tests against the sandbox share: a client pointed at the sandbox,
// the files and tokens its uploads take, and TLS peers of a test's own that stand in for the
// service where the sandbox would answer too well.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/qiniu/qiniu.h"
#include "sandbox/sandbox.h"
#include "tests/test_support.h"

namespace qiniu_test {

bool Contains(const std::string& text, const std::string& part);

// Readies *client and points it at box's upload host and authority. False when a setting could
// not be kept; the client is ready for cleanup either way.
bool InitClientFor(Qiniu_Client* client, const sandbox::Sandbox& box);

// A client pointed at the suite's sandbox for each test, cleaned up after it.
class ClientSuite : public zolvane_test::SandboxSuite {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a file of the suite's folder, replacing what was there; its path.
    static std::string WriteFile(const std::string& name, const std::string& content);
    // A token of the sandbox for scope (default: its bucket), good until deadline (default: an
    // hour from now).
    static std::string Token(const std::string& scope = "", std::int64_t deadline = 0);

    // The header block and body of the client's last answer.
    std::string Header();
    std::string Body();

    Qiniu_Client client_;
    bool clientReady_ = false;
};

// A TLS server of a test's own on a loopback port, with the sandbox's certificate, so that the
// client trusts it as it trusts the sandbox. The test adds its handlers to server(), then
// starts it; it stops on destruction, so a class holding one declares it last, to stop it before
// what its handlers use goes.
class TlsPeer {
public:
    explicit TlsPeer(const sandbox::Sandbox& box);
    ~TlsPeer();
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;

    httplib::SSLServer& server() { return *server_; }
    // Binds a loopback port and serves on a thread of its own.
    void Start();
    bool ok() const { return port_ > 0 && server_->is_valid(); }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }

private:
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace qiniu_test
