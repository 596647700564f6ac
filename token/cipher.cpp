#include "token/cipher.h"

#include <crypto++/aes.h>
#include <crypto++/filters.h>
#include <crypto++/hex.h>
#include <crypto++/modes.h>
#include <crypto++/secblock.h>

#include <algorithm>
#include <cstring>

namespace {

// The key text's bytes over a block of ASCII '0's: a short key is completed, a long one cut.
CryptoPP::SecByteBlock KeyBlock(const std::string& key) {
    CryptoPP::SecByteBlock block(CryptoPP::AES::DEFAULT_KEYLENGTH);
    std::memset(block.data(), '0', block.size());
    std::memcpy(block.data(), key.data(), std::min(key.size(), block.size()));
    return block;
}

}  // namespace

std::string AesEncryptHex(std::string key, const char* plain) {
    const CryptoPP::SecByteBlock block = KeyBlock(key);
    CryptoPP::ECB_Mode<CryptoPP::AES>::Encryption cipher(block, block.size());
    std::string hex;
    // The filters own what they are handed and delete it with themselves.
    CryptoPP::StreamTransformationFilter filter(
        cipher, new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex), true, 0));
    if (plain != nullptr) {
        filter.Put(reinterpret_cast<const CryptoPP::byte*>(plain), std::strlen(plain));
    }
    filter.MessageEnd();
    return hex;
}
