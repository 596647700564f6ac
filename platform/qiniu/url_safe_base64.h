// The storage service's URL-safe Base64 ('-' and '_' for '+' and '/', padding kept), used for
// object keys in request paths and for the put policy inside an upload token.
#pragma once

#include <string>
#include <string_view>

namespace qiniu {

std::string UrlSafeBase64Encode(std::string_view bytes);
// Accepts the text with or without its padding; false for any other character or a length no
// encoding has.
bool UrlSafeBase64Decode(std::string_view text, std::string* bytes);

}  // namespace qiniu
