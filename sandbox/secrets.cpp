#include "sandbox/secrets.h"

#include <algorithm>
#include <sstream>

#include "sandbox/files.h"
#include "sandbox/random.h"

namespace sandbox {
namespace {

bool IsLowerHex(const std::string& s, std::size_t size) {
    return s.size() == size && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::string Trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    std::size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

}  // namespace

bool ParseSecrets(const std::string& text, Secrets* out) {
    Secrets s;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::string t = Trim(line);
        if (t.empty() || t[0] == '#') continue;
        std::size_t eq = t.find('=');
        if (eq == std::string::npos) return false;
        std::string name = Trim(t.substr(0, eq));
        std::string value = Trim(t.substr(eq + 1));
        if (name == "client_id") {
            s.client_id = value;
        } else if (name == "param_key") {
            s.param_key = value;
        } else if (name == "secret_key") {
            s.secret_key = value;
        }
    }
    if (!IsLowerHex(s.client_id, 20) || !IsLowerHex(s.param_key, 16) ||
        !IsLowerHex(s.secret_key, 40)) {
        return false;
    }
    *out = std::move(s);
    return true;
}

bool LoadOrCreateSecrets(const std::filesystem::path& dir, Secrets* out, std::string* err) {
    const std::filesystem::path path = dir / "secrets";
    std::string text;
    if (ReadSmallFile(path, 64 * 1024, &text, err)) {
        if (!ParseSecrets(text, out)) {
            *err = "malformed secrets file " + path.string() +
                   " (remove it to make new secrets; clients then need the new settings)";
            return false;
        }
        return true;
    }
    if (!err->empty()) return false;

    Secrets s;
    s.client_id = RandomHex(10);
    s.param_key = RandomHex(8);
    s.secret_key = RandomHex(20);
    if (s.client_id.empty() || s.param_key.empty() || s.secret_key.empty()) {
        *err = "no random bytes for the sandbox's secrets";
        return false;
    }
    std::string body = "# zolvane-sandbox secrets: keep private\n";
    body += "client_id = " + s.client_id + "\n";
    body += "param_key = " + s.param_key + "\n";
    body += "secret_key = " + s.secret_key + "\n";
    if (!WriteFileAtomic(path, body, 0600, err)) return false;
    *out = std::move(s);
    return true;
}

}  // namespace sandbox
