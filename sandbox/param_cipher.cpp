#include "sandbox/param_cipher.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>

#include "sandbox/hex.h"

namespace sandbox {
namespace {

constexpr std::size_t kKeySize = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The key text's bytes over a block of ASCII '0's: a short key is completed, a long one cut.
std::array<unsigned char, kKeySize> KeyBlock(const std::string& key_text) {
    std::array<unsigned char, kKeySize> block;
    block.fill('0');
    std::copy_n(key_text.begin(), std::min(key_text.size(), kKeySize), block.begin());
    return block;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Runs the whole of `in` through AES-128-ECB in one direction; PKCS #7 padding is OpenSSL's
// default for block ciphers.
bool Run(bool encrypt, const std::string& key_text, const unsigned char* in, std::size_t size,
         std::string* out, std::string* err) {
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) {
        *err = "no cipher context";
        return false;
    }
    const auto key = KeyBlock(key_text);
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr,
                          encrypt ? 1 : 0) != 1) {
        *err = "cannot set up AES-128-ECB";
        return false;
    }
    std::string buf(size + kKeySize, '\0');
    auto* p = reinterpret_cast<unsigned char*>(buf.data());
    int n = 0, tail = 0;
    if (size > 0 && EVP_CipherUpdate(ctx.get(), p, &n, in, static_cast<int>(size)) != 1) {
        *err = "cipher failed";
        return false;
    }
    if (EVP_CipherFinal_ex(ctx.get(), p + n, &tail) != 1) {
        *err = encrypt ? "cipher failed" : "not whole blocks, or bad padding";
        return false;
    }
    buf.resize(static_cast<std::size_t>(n + tail));
    *out = std::move(buf);
    return true;
}

}  // namespace

bool EncryptParams(const std::string& key_text, const std::string& plain, std::string* hex,
                   std::string* err) {
    std::string bytes;
    if (!Run(true, key_text, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
             &bytes, err)) {
        return false;
    }
    *hex = HexText(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                   /*upperCase=*/true);
    return true;
}

bool DecryptParams(const std::string& key_text, const std::string& hex, std::string* plain,
                   std::string* err) {
    if (hex.size() % 2 != 0) {
        *err = "odd number of hex digits";
        return false;
    }
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
        if (hi < 0 || lo < 0) {
            *err = "not hex";
            return false;
        }
        bytes.push_back(static_cast<char>(hi << 4 | lo));
    }
    return Run(false, key_text, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
               plain, err);
}

}  // namespace sandbox
