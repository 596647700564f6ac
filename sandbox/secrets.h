// The sandbox's secrets, made on first start and kept in the data folder (mode 0600): the
// client id and parameter key the record endpoint expects, and the storage secret key that signs
// upload tokens.
#pragma once

#include <filesystem>
#include <string>

namespace sandbox {

struct Secrets {
    std::string client_id;   // 20 lower-case hex characters
    std::string param_key;   // 16 characters from [0-9a-f]
    std::string secret_key;  // 40 lower-case hex characters
};

// Reads <dir>/secrets, or makes and writes it when absent. A file that exists but is not in our
// form is an error, never silently replaced: clients may hold its values.
bool LoadOrCreateSecrets(const std::filesystem::path& dir, Secrets* out, std::string* err);

// Reads the `name = value` text of the secrets file; false when a value is missing or malformed.
bool ParseSecrets(const std::string& text, Secrets* out);

}  // namespace sandbox
