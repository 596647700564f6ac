#include "tests/test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "platform/qiniu/etag.h"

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

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zolvane-test-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    EXPECT_FALSE(path_.empty()) << "cannot make a temporary directory";
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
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

HermeticSettings::HermeticSettings(const std::string& caFile) {
    Set("XDG_CONFIG_HOME", configHome_.path().string());
    for (const char* name : {"ZOLVANE_CONFIG", "ZOLVANE_RECORD_HOST", "ZOLVANE_CLIENT_ID",
                             "ZOLVANE_PARAM_KEY", "ZOLVANE_UPLOAD_URL", "ZOLVANE_UPLOAD_THREADS",
                             "ZOLVANE_RESUMABLE_THRESHOLD", "ZOLVANE_UPLOAD_RATE_LIMIT"}) {
        Set(name, std::nullopt);
    }
    // Resume records of unfinished uploads stay out of the user's own state folder.
    Set("XDG_STATE_HOME", (configHome_.path() / "state").string());
    Set("ZOLVANE_CA_FILE", caFile.empty() ? std::nullopt : std::optional<std::string>(caFile));
    for (const char* name : {"no_proxy", "NO_PROXY"}) Set(name, "127.0.0.1,localhost");
}

HermeticSettings::~HermeticSettings() {
    while (!env_.empty()) env_.pop_back();
}

void HermeticSettings::Set(const char* name, std::optional<std::string> value) {
    env_.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
}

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
    recordRequestsBefore_ = server().RecordRequests().size();
}

void SandboxSuite::TearDown() {
    if (running_ == nullptr || !running_->server) return;
    server().SetRecordFault({});
    server().SetStorageFault({});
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
    std::fstream(path, std::ios::in | std::ios::out | std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
    std::filesystem::last_write_time(path, mtime.value_or(before + std::chrono::seconds(1)));
}

std::string Content(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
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
