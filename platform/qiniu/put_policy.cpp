#include "platform/qiniu/put_policy.h"

#include <nlohmann/json.hpp>
#include <string>

namespace qiniu {

namespace {

// The value of one character of the URL-safe alphabet, or -1. The standard alphabet's two
// characters are accepted too: the service's decoder takes either.
int Sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-' || c == '+') return 62;
    if (c == '_' || c == '/') return 63;
    return -1;
}

// URL-safe Base64 with or without its padding; false on any other character.
bool DecodeBase64Url(std::string_view text, std::string* out) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    if (text.size() % 4 == 1) return false;
    out->clear();
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        const int value = Sextet(c);
        if (value < 0) return false;
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out->push_back(static_cast<char>((bits >> count) & 0xff));
        }
    }
    return true;
}

bool TrueMember(const nlohmann::json& policy, const char* name) {
    auto it = policy.find(name);
    return it != policy.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

PolicyFacts ReadPolicyFacts(std::string_view uptoken) {
    PolicyFacts facts;
    const std::size_t first = uptoken.find(':');
    if (first == std::string_view::npos) return facts;
    const std::size_t second = uptoken.find(':', first + 1);
    if (second == std::string_view::npos) return facts;
    std::string json;
    if (!DecodeBase64Url(uptoken.substr(second + 1), &json)) return facts;
    nlohmann::json policy = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (!policy.is_object()) return facts;
    auto body = policy.find("returnBody");
    facts.custom_reply =
        body != policy.end() && body->is_string() && !body->get<std::string>().empty();
    facts.forced_key = TrueMember(policy, "forceSaveKey");
    return facts;
}

}  // namespace qiniu
