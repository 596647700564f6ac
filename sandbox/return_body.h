// The reply body a put policy asks for with `returnBody`: its text with the service's variables
// filled in. A variable outside a JSON string becomes a JSON value ($(fsize) a number, the others
// quoted strings); inside a string, its text escaped for the string. Variables the sandbox does
// not know (image and audio information, $(x:name), ...) become null, or nothing inside a string.
#pragma once

#include <cstdint>
#include <string>

namespace sandbox {

struct StoredObject {
    std::string bucket;
    std::string key;
    std::string etag;   // $(etag) and $(hash)
    std::string fname;  // the file's name as the client gave it
    std::uint64_t fsize = 0;
};

std::string RenderReturnBody(const std::string& format, const StoredObject& object);

}  // namespace sandbox
