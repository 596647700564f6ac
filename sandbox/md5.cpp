#include "sandbox/md5.h"

#include "sandbox/hex.h"

namespace sandbox {

Md5::Md5() : ctx_(EVP_MD_CTX_new()) {
    ok_ = ctx_ != nullptr && EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) == 1;
}

Md5::~Md5() { EVP_MD_CTX_free(ctx_); }

void Md5::Update(const void* data, std::size_t size) {
    if (ok_ && EVP_DigestUpdate(ctx_, data, size) != 1) ok_ = false;
}

std::string Md5::FinalHex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!ok_ || EVP_DigestFinal_ex(ctx_, md, &len) != 1) return {};
    ok_ = false;
    return HexText(md, len);
}

}  // namespace sandbox
