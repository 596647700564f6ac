#include "platform/qiniu/put_policy.h"

#include <nlohmann/json.hpp>

#include "platform/qiniu/url_safe_base64.h"

namespace qiniu {

bool BucketOfToken(std::string_view token, std::string* bucket, std::string* err) {
    const std::string_view kNotAToken =
        "the upload token is not in the storage service's form (access key, sign and put "
        "policy)";
    std::size_t first = token.find(':');
    std::size_t second = first == std::string_view::npos ? first : token.find(':', first + 1);
    if (second == std::string_view::npos || token.find(':', second + 1) != std::string_view::npos) {
        *err = kNotAToken;
        return false;
    }
    std::string json;
    if (!UrlSafeBase64Decode(token.substr(second + 1), &json)) {
        *err = std::string(kNotAToken) + ": its put policy is not URL-safe Base64";
        return false;
    }
    nlohmann::json policy = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (!policy.is_object() || !policy.contains("scope") || !policy["scope"].is_string()) {
        *err = std::string(kNotAToken) + ": its put policy has no scope";
        return false;
    }
    std::string scope = policy["scope"].get<std::string>();
    std::string name = scope.substr(0, scope.find(':'));
    if (name.empty()) {
        *err = std::string(kNotAToken) + ": its put policy's scope names no bucket";
        return false;
    }
    *bucket = std::move(name);
    return true;
}

}  // namespace qiniu
