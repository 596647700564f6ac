#include "platform/qiniu/digest.h"

namespace qiniu {

bool DigestOf(DigestKind kind, std::string_view bytes, std::string* digest) {
    Digest d(kind);
    return d.Update(bytes.data(), bytes.size()) && d.Finish(digest);
}

std::string LowerHex(std::string_view bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * bytes.size());
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

}  // namespace qiniu
