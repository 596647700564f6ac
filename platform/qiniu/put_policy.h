// What the client reads out of an upload token: the bucket its put policy names. The token is
// never checked here (only the service can), nor kept, nor put into a message.
#pragma once

#include <string>
#include <string_view>

namespace qiniu {

// The bucket of the token's put policy: its "scope" up to the first ':'. The policy is the
// token's third ':'-separated part, URL-safe Base64 of a JSON object. False with a message that
// quotes nothing of the token when it is not in that form.
bool BucketOfToken(std::string_view token, std::string* bucket, std::string* err);

}  // namespace qiniu
