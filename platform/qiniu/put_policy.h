// What the client reads out of an upload token's put policy: the bucket it names, and what it says
// about the service's answer. The token is "ACCESS_KEY:SIGN:POLICY", POLICY the URL-safe Base64 of
// a JSON object. The client cannot check the sign; it never keeps the token nor puts it into a
// message.
#pragma once

#include <string>
#include <string_view>

namespace qiniu {

// The bucket of the token's put policy: its "scope" up to the first ':'. False with a message that
// quotes nothing of the token when it is not in that form.
bool BucketOfToken(std::string_view token, std::string* bucket, std::string* err);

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
