// Helpers of the sandbox's own tests: a verifying HTTPS client, reading a file whole, waiting for
// what the serving threads do, encrypting parameters and asking for a token as a client does. The
// ones all tests share are in tests/test_support.h.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "sandbox/base64.h"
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

// A token from the record endpoint at 127.0.0.1:record_port, asked for as a client does; empty
// when none came.
inline std::string RecordToken(int record_port, const std::string& ca_file,
                               const std::string& client_id, const std::string& param_key) {
    const std::string target = "/record/api/upload-file/getUploadToken?uuid=" + client_id +
                               "&params=" + EncryptedParams(param_key, R"({"parkingLotId":1})") +
                               "&random=000000";
    auto res = Client(record_port, ca_file)->Post(target.c_str(), "", "text/plain");
    EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
    if (!res || res->status != 200) return {};
    const nlohmann::json body = nlohmann::json::parse(res->body, nullptr, false);
    if (!body.is_object() || !body.contains("data") || !body["data"].is_object()) return {};
    return body["data"].value("token", std::string());
}

// The deadline of a token's put policy (AccessKey:EncodedSign:EncodedPutPolicy); 0 when there
// is none to read.
inline std::int64_t TokenDeadline(const std::string& token) {
    std::string policy;
    if (!UrlSafeBase64Decode(token.substr(token.rfind(':') + 1), &policy)) return 0;
    const nlohmann::json json = nlohmann::json::parse(policy, nullptr, false);
    return json.is_object() && json.contains("deadline") && json["deadline"].is_number_integer()
               ? json["deadline"].get<std::int64_t>()
               : 0;
}

}  // namespace sandbox::support
