// Helpers of the sandbox's own tests: a temporary folder and a verifying HTTPS client.
#pragma once

#include <httplib.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

namespace sandbox::support {

class TempDir {
public:
    TempDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "zv-sandbox-XXXXXX").string();
        if (::mkdtemp(templ.data()) != nullptr) path_ = templ;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A client of 127.0.0.1:port that trusts only ca_file and checks the certificate's name.
inline std::unique_ptr<httplib::SSLClient> Client(int port, const std::string& ca_file) {
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
    client->set_ca_cert_path(ca_file.c_str());
    client->enable_server_certificate_verification(true);
    client->set_connection_timeout(5);
    client->set_read_timeout(20);
    return client;
}

}  // namespace sandbox::support
