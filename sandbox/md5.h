// MD5 fed piece by piece, for the Content-MD5 of multipart-upload parts.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <string>

namespace sandbox {

class Md5 {
public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    void Update(const void* data, std::size_t size);
    // Lower-case hex of the digest; empty when the hash library failed. Call once.
    std::string FinalHex();

private:
    EVP_MD_CTX* ctx_;
    bool ok_;
};

}  // namespace sandbox
