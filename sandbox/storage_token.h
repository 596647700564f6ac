// Upload tokens in the storage service's format: AccessKey:EncodedSign:EncodedPutPolicy, where
// EncodedPutPolicy is the URL-safe Base64 of the policy's JSON text and EncodedSign the URL-safe
// Base64 of HMAC-SHA1(EncodedPutPolicy) under the secret key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sandbox {

// Empty when the hash library fails.
std::string SignPolicy(const std::string& secret_key, const std::string& encoded_policy);

std::string MakeUploadToken(const std::string& access_key, const std::string& secret_key,
                            const std::string& policy_json);

// A policy for scope with a deadline in Unix seconds, as the record endpoint issues it.
std::string PolicyJson(const std::string& scope, std::int64_t deadline);
// The same with the members of the JSON object `extra` added; empty when extra is not one.
std::string PolicyJson(const std::string& scope, std::int64_t deadline, const std::string& extra);

struct PutPolicy {
    std::string bucket;
    std::optional<std::string> key;  // set for the scope "bucket:key"
    std::int64_t deadline = 0;
    bool insert_only = false;
    std::optional<std::string> return_body;  // the reply's format, when the policy gives one
};

enum class TokenVerdict {
    kGood,
    kMalformed,         // not three parts, or not Base64
    kUnknownAccessKey,  //
    kBadSign,           //
    kBadPolicy,         // not a JSON object with a string scope and an integer deadline, or
                        // a returnBody that is not a string
};

// Checks form, access key, signature and policy; the deadline is the caller's to judge, since
// it is checked when the upload completes.
TokenVerdict CheckUploadToken(const std::string& token, const std::string& access_key,
                              const std::string& secret_key, PutPolicy* policy);

}  // namespace sandbox
