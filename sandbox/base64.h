// The storage service's URL-safe Base64: '-' and '_' for '+' and '/', padding kept.
#pragma once

#include <string>
#include <string_view>

namespace sandbox {

std::string UrlSafeBase64Encode(std::string_view bytes);
// Accepts the text with or without its padding; false for any other character or a bad length.
bool UrlSafeBase64Decode(std::string_view text, std::string* bytes);

}  // namespace sandbox
