// The sandbox's own certificate authority and its loopback server certificate, as PEM files in
// the data folder. The authority (ca.pem) is what clients trust through their ca_file setting.
#pragma once

#include <filesystem>
#include <string>

namespace sandbox {

struct PkiFiles {
    std::filesystem::path ca_cert;      // ca.pem
    std::filesystem::path ca_key;       // ca-key.pem, mode 0600
    std::filesystem::path server_cert;  // server.pem
    std::filesystem::path server_key;   // server-key.pem, mode 0600
};

PkiFiles PkiFilesIn(const std::filesystem::path& dir);

// Makes the authority when it is absent (EC P-256, ten years) and a server certificate for
// localhost and 127.0.0.1 (EC P-256, one year, signed by the authority) when it is absent, not
// the authority's, or about to expire. Files that exist but cannot be read are an error.
bool EnsurePki(const std::filesystem::path& dir, std::string* err);

}  // namespace sandbox
