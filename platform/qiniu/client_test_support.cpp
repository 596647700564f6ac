#include "platform/qiniu/client_test_support.h"

#include <filesystem>
#include <fstream>

#include "sandbox/pki.h"

namespace fs = std::filesystem;

namespace qiniu_test {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool InitClientFor(Qiniu_Client* client, const sandbox::Sandbox& box) {
    Qiniu_Client_InitNoAuth(client, 1024);
    const bool host = Qiniu_Client_SetUpHost(client, box.upload_url().c_str());
    const bool ca = Qiniu_Client_SetCaFile(client, box.ca_file().c_str());
    return host && ca;
}

void ClientSuite::SetUp() {
    ASSERT_NO_FATAL_FAILURE(SandboxSuite::SetUp());
    const bool pointed = InitClientFor(&client_, server());
    clientReady_ = true;
    ASSERT_TRUE(pointed);
}

void ClientSuite::TearDown() {
    if (clientReady_) Qiniu_Client_Cleanup(&client_);
    SandboxSuite::TearDown();
}

std::string ClientSuite::WriteFile(const std::string& name, const std::string& content) {
    fs::path path = SuiteDir() / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
    return path;
}

std::string ClientSuite::Token(const std::string& scope, std::int64_t deadline) {
    return server().IssueToken(scope.empty() ? server().bucket() : scope,
                               deadline != 0 ? deadline : zolvane_test::NowSeconds() + 3600);
}

std::string ClientSuite::Header() { return Qiniu_Buffer_CStr(&client_.respHeader); }

std::string ClientSuite::Body() { return Qiniu_Buffer_CStr(&client_.b); }

TlsPeer::TlsPeer(const sandbox::Sandbox& box) {
    const sandbox::PkiFiles pki = sandbox::PkiFilesIn(fs::path(box.ca_file()).parent_path());
    server_ = std::make_unique<httplib::SSLServer>(pki.server_cert.c_str(), pki.server_key.c_str());
}

TlsPeer::~TlsPeer() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

void TlsPeer::Start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ > 0) thread_ = std::thread([this] { server_->listen_after_bind(); });
}

}  // namespace qiniu_test
