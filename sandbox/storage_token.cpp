#include "sandbox/storage_token.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <nlohmann/json.hpp>

#include "sandbox/base64.h"

namespace sandbox {

std::string SignPolicy(const std::string& secret_key, const std::string& encoded_policy) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (HMAC(EVP_sha1(), secret_key.data(), static_cast<int>(secret_key.size()),
             reinterpret_cast<const unsigned char*>(encoded_policy.data()), encoded_policy.size(),
             md, &len) == nullptr) {
        return {};
    }
    return UrlSafeBase64Encode(std::string(reinterpret_cast<const char*>(md), len));
}

std::string MakeUploadToken(const std::string& access_key, const std::string& secret_key,
                            const std::string& policy_json) {
    std::string encoded = UrlSafeBase64Encode(policy_json);
    std::string sign = SignPolicy(secret_key, encoded);
    if (sign.empty()) return {};
    return access_key + ":" + sign + ":" + encoded;
}

std::string PolicyJson(const std::string& scope, std::int64_t deadline) {
    return nlohmann::json{{"scope", scope}, {"deadline", deadline}}.dump();
}

std::string PolicyJson(const std::string& scope, std::int64_t deadline, const std::string& extra) {
    nlohmann::json more = nlohmann::json::parse(extra, nullptr, /*allow_exceptions=*/false);
    if (!more.is_object()) return {};
    nlohmann::json policy{{"scope", scope}, {"deadline", deadline}};
    policy.update(more);
    return policy.dump();
}

TokenVerdict CheckUploadToken(const std::string& token, const std::string& access_key,
                              const std::string& secret_key, PutPolicy* policy) {
    std::size_t first = token.find(':');
    std::size_t second = first == std::string::npos ? first : token.find(':', first + 1);
    if (second == std::string::npos || token.find(':', second + 1) != std::string::npos) {
        return TokenVerdict::kMalformed;
    }
    std::string ak = token.substr(0, first);
    std::string sign = token.substr(first + 1, second - first - 1);
    std::string encoded = token.substr(second + 1);
    std::string sign_bytes, policy_text;
    if (!UrlSafeBase64Decode(sign, &sign_bytes) || !UrlSafeBase64Decode(encoded, &policy_text)) {
        return TokenVerdict::kMalformed;
    }
    if (ak != access_key) return TokenVerdict::kUnknownAccessKey;

    std::string expected = SignPolicy(secret_key, encoded);
    std::string expected_bytes;
    if (expected.empty() || !UrlSafeBase64Decode(expected, &expected_bytes) ||
        expected_bytes.size() != sign_bytes.size() ||
        CRYPTO_memcmp(expected_bytes.data(), sign_bytes.data(), sign_bytes.size()) != 0) {
        return TokenVerdict::kBadSign;
    }

    nlohmann::json doc = nlohmann::json::parse(policy_text, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return TokenVerdict::kBadPolicy;
    auto scope = doc.find("scope");
    auto deadline = doc.find("deadline");
    if (scope == doc.end() || !scope->is_string() || deadline == doc.end() ||
        !deadline->is_number_integer()) {
        return TokenVerdict::kBadPolicy;
    }
    PutPolicy out;
    const std::string& s = scope->get_ref<const std::string&>();
    std::size_t colon = s.find(':');
    out.bucket = s.substr(0, colon);
    if (colon != std::string::npos) out.key = s.substr(colon + 1);
    if (out.bucket.empty()) return TokenVerdict::kBadPolicy;
    if (deadline->is_number_unsigned() &&
        deadline->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return TokenVerdict::kBadPolicy;
    }
    out.deadline = deadline->get<std::int64_t>();
    auto insert_only = doc.find("insertOnly");
    if (insert_only != doc.end()) {
        if (!insert_only->is_number_integer()) return TokenVerdict::kBadPolicy;
        out.insert_only = insert_only->get<std::int64_t>() != 0;
    }
    auto return_body = doc.find("returnBody");
    if (return_body != doc.end()) {
        if (!return_body->is_string()) return TokenVerdict::kBadPolicy;
        out.return_body = return_body->get<std::string>();
    }
    *policy = std::move(out);
    return TokenVerdict::kGood;
}

}  // namespace sandbox
