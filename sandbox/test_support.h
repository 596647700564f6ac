// Helpers of the sandbox's own tests: a verifying HTTPS client, reading a file whole, waiting for
// what the serving threads do, and encrypting parameters as a client does. The ones all tests share
// are in tests/test_support.h.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "sandbox/param_cipher.h"

namespace sandbox::support {

inline std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits, within a generous bound, until pred holds.
template <class Pred>
bool Eventually(Pred pred) {
    for (int i = 0; i < 2000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

// A client of 127.0.0.1:port that trusts only ca_file and checks the certificate's name.
inline std::unique_ptr<httplib::SSLClient> Client(int port, const std::string& ca_file) {
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
    client->set_ca_cert_path(ca_file.c_str());
    client->enable_server_certificate_verification(true);
    client->set_connection_timeout(5);
    client->set_read_timeout(20);
    return client;
}

// The hex a client sends as `params`: plain encrypted under the key text.
inline std::string EncryptedParams(const std::string& key_text, const std::string& plain) {
    std::string hex, err;
    EXPECT_TRUE(EncryptParams(key_text, plain, &hex, &err)) << err;
    return hex;
}

}  // namespace sandbox::support
