#include "platform/qiniu/put_policy.h"

#include <nlohmann/json.hpp>

#include "platform/qiniu/url_safe_base64.h"

namespace qiniu {

namespace {

constexpr std::string_view kNotAToken =
    "the upload token is not in the storage service's form (access key, sign and put policy)";

// The policy of a token of three ':'-separated parts; false with the reason otherwise.
bool ReadPolicy(std::string_view token, nlohmann::json* policy, std::string* err) {
    const std::size_t first = token.find(':');
    const std::size_t second = first == std::string_view::npos ? first : token.find(':', first + 1);
    if (second == std::string_view::npos || token.find(':', second + 1) != std::string_view::npos) {
        *err = kNotAToken;
        return false;
    }
    std::string json;
    if (!UrlSafeBase64Decode(token.substr(second + 1), &json)) {
        *err = std::string(kNotAToken) + ": its put policy is not URL-safe Base64";
        return false;
    }
    *policy = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (!policy->is_object()) {
        *err = std::string(kNotAToken) + ": its put policy is not a JSON object";
        return false;
    }
    return true;
}

bool TrueMember(const nlohmann::json& policy, const char* name) {
    auto it = policy.find(name);
    return it != policy.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

bool BucketOfToken(std::string_view token, std::string* bucket, std::string* err) {
    nlohmann::json policy;
    if (!ReadPolicy(token, &policy, err)) return false;
    auto scope = policy.find("scope");
    if (scope == policy.end() || !scope->is_string()) {
        *err = std::string(kNotAToken) + ": its put policy has no scope";
        return false;
    }
    const std::string& text = scope->get_ref<const std::string&>();
    std::string name = text.substr(0, text.find(':'));
    if (name.empty()) {
        *err = std::string(kNotAToken) + ": its put policy's scope names no bucket";
        return false;
    }
    *bucket = std::move(name);
    return true;
}

PolicyFacts ReadPolicyFacts(std::string_view uptoken) {
    PolicyFacts facts;
    nlohmann::json policy;
    std::string ignored;
    if (!ReadPolicy(uptoken, &policy, &ignored)) return facts;
    auto body = policy.find("returnBody");
    facts.custom_reply =
        body != policy.end() && body->is_string() && !body->get<std::string>().empty();
    facts.forced_key = TrueMember(policy, "forceSaveKey");
    return facts;
}

}  // namespace qiniu
