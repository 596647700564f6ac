#include "tests/test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace zolvane_test {

namespace {

int BoundLoopbackSocket(int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

SandboxSettings::SandboxSettings(const sandbox::Sandbox& box) : HermeticSettings(box.ca_file()) {
    Set("ZOLVANE_RECORD_HOST", box.record_host());
    Set("ZOLVANE_CLIENT_ID", box.client_id());
    Set("ZOLVANE_PARAM_KEY", box.param_key());
    Set("ZOLVANE_UPLOAD_URL", box.upload_url());
}

RunningSandbox StartSandbox(const std::string& dataDir) {
    RunningSandbox running;
    sandbox::Options options;
    if (dataDir.empty()) {
        running.dir = std::make_unique<TempDir>();
        options.data_dir = (running.dir->path() / "sandbox").string();
    } else {
        options.data_dir = dataDir;
    }
    running.server = std::make_unique<sandbox::Sandbox>(options);
    std::string err;
    const bool started = running.server->Start(&err);
    EXPECT_TRUE(started) << "the sandbox does not start: " << err;
    if (!started) running.server.reset();
    return running;
}

RunningSandbox* SandboxSuite::running_ = nullptr;

void SandboxSuite::SetUpTestSuite() { running_ = new RunningSandbox(StartSandbox()); }

void SandboxSuite::TearDownTestSuite() {
    delete running_;
    running_ = nullptr;
}

void SandboxSuite::SetUp() {
    ASSERT_TRUE(running_ != nullptr && running_->server) << "no sandbox";
    server().SetRecordFault({});
    server().SetStorageFault({});
    server().SetTokenLifetime(sandbox::Options().token_lifetime_s);
    server().ResetStoragePeak();
    recordRequestsBefore_ = server().RecordRequests().size();
}

void SandboxSuite::TearDown() {
    if (running_ == nullptr || !running_->server) return;
    server().SetRecordFault({});
    server().SetStorageFault({});
    server().SetTokenLifetime(sandbox::Options().token_lifetime_s);
}

std::vector<sandbox::SeenRequest> SandboxSuite::NewRecordRequests() const {
    std::vector<sandbox::SeenRequest> all = server().RecordRequests();
    const std::size_t skip = std::min(recordRequestsBefore_, all.size());
    return {all.begin() + static_cast<std::ptrdiff_t>(skip), all.end()};
}

std::string SeenHeader(const sandbox::SeenRequest& request, const std::string& name) {
    const auto it = request.headers.find(name);
    return it == request.headers.end() ? std::string("<absent>") : it->second;
}

std::wstring RecordUrl(int port, const std::string& pathAndQuery) {
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + pathAndQuery;
    return std::wstring(url.begin(), url.end());
}

int RefusedPort() {
    int port = 0;
    const int fd = BoundLoopbackSocket(&port);
    EXPECT_GE(fd, 0) << "cannot bind a loopback socket";
    if (fd >= 0) close(fd);
    return port;
}

std::string RefusedRecordHost() { return "127.0.0.1:" + std::to_string(RefusedPort()); }

UnansweredListener::UnansweredListener() {
    listener_ = BoundLoopbackSocket(&port_);
    EXPECT_GE(listener_, 0) << "cannot bind a loopback socket";
    if (listener_ < 0) return;
    // A backlog of 0 keeps one connection waiting to be accepted; once it is taken, the kernel
    // drops further SYNs, so later connection attempts stay pending until they give up.
    EXPECT_EQ(listen(listener_, 0), 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    for (int i = 0; i < 3; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) continue;
        const int rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        EXPECT_TRUE(rc == 0 || errno == EINPROGRESS);
        fillers_.push_back(fd);
    }
}

UnansweredListener::~UnansweredListener() {
    for (int fd : fillers_) close(fd);
    if (listener_ >= 0) close(listener_);
}

}  // namespace zolvane_test
