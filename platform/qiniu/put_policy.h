// What the upload token's put policy says about the service's answer. The token is
// "ACCESS_KEY:SIGN:POLICY", POLICY the URL-safe Base64 of a JSON object; the client cannot check
// the sign, but the policy it carries decides what a successful answer holds.
#pragma once

#include <string_view>

namespace qiniu {

struct PolicyFacts {
    // returnBody: the 200 answer is a body of the policy's own making, which need not hold the
    // stored file's hash or key.
    bool custom_reply = false;
    // forceSaveKey: the policy's saveKey names the object, whatever key the form sent.
    bool forced_key = false;
};

// The facts of the token's policy; a token whose policy cannot be read has none, so its answers
// are held to the default reply's form (hash and key).
PolicyFacts ReadPolicyFacts(std::string_view uptoken);

}  // namespace qiniu
