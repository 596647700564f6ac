#include "token/cipher_test_support.h"

#include <crypto++/aes.h>
#include <crypto++/filters.h>
#include <crypto++/hex.h>
#include <crypto++/modes.h>
#include <crypto++/secblock.h>

#include <algorithm>
#include <cstring>

std::string AesDecryptHex(std::string key, const char* hex) {
    CryptoPP::SecByteBlock block(CryptoPP::AES::DEFAULT_KEYLENGTH);
    std::memset(block.data(), '0', block.size());
    std::memcpy(block.data(), key.data(), std::min(key.size(), block.size()));
    CryptoPP::ECB_Mode<CryptoPP::AES>::Decryption cipher(block, block.size());
    std::string plain;
    // The filters own what they are handed and delete it with themselves.
    CryptoPP::HexDecoder decoder(
        new CryptoPP::StreamTransformationFilter(cipher, new CryptoPP::StringSink(plain)));
    if (hex != nullptr) {
        decoder.Put(reinterpret_cast<const CryptoPP::byte*>(hex), std::strlen(hex));
    }
    decoder.MessageEnd();
    return plain;
}
