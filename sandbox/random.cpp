#include "sandbox/random.h"

#include <openssl/rand.h>

#include <vector>

#include "sandbox/hex.h"

namespace sandbox {

std::string RandomHex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    if (bytes > 0 && RAND_bytes(raw.data(), static_cast<int>(bytes)) != 1) return {};
    return HexText(raw.data(), raw.size());
}

}  // namespace sandbox
