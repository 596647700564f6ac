// The sandbox's certificates as Wine's TLS layer needs them: ECDSA signatures whose r and s take
// the whole 32 bytes of P-256, read back from the files with OpenSSL's own parse.
#include "sandbox/pki.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <utility>

#include "tests/test_base.h"

namespace sandbox {
namespace {

using zolvane_test::TempDir;

struct Freer {
    void operator()(X509* p) const { X509_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
};
using Cert = std::unique_ptr<X509, Freer>;
using Key = std::unique_ptr<EVP_PKEY, Freer>;

Cert ReadCert(const std::filesystem::path& path) {
    std::unique_ptr<BIO, Freer> bio(BIO_new_file(path.c_str(), "r"));
    return Cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// The byte lengths of the signature's r and s; {-1, -1} when it is not ECDSA.
std::pair<int, int> SignatureSizes(const X509* cert) {
    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, cert);
    if (signature == nullptr) return {-1, -1};
    const unsigned char* p = ASN1_STRING_get0_data(signature);
    std::unique_ptr<ECDSA_SIG, Freer> sig(
        d2i_ECDSA_SIG(nullptr, &p, ASN1_STRING_length(signature)));
    if (!sig) return {-1, -1};
    return {BN_num_bytes(ECDSA_SIG_get0_r(sig.get())), BN_num_bytes(ECDSA_SIG_get0_s(sig.get()))};
}

bool FullLength(const X509* cert) { return SignatureSizes(cert) == std::make_pair(32, 32); }

// Every new authority and server certificate: with one signature in about 128 short, 800 of them
// meet some 6 short ones when nothing keeps them out.
TEST(Pki, SignaturesAreFullLength) {
    TempDir dir;
    int short_ones = 0;
    for (int i = 0; i < 400; ++i) {
        const std::filesystem::path folder = dir.path() / std::to_string(i);
        std::filesystem::create_directories(folder);
        std::string err;
        ASSERT_TRUE(EnsurePki(folder, &err)) << err;
        const PkiFiles files = PkiFilesIn(folder);
        for (const std::filesystem::path& path : {files.ca_cert, files.server_cert}) {
            Cert cert = ReadCert(path);
            ASSERT_TRUE(cert) << path;
            const auto [r, s] = SignatureSizes(cert.get());
            ASSERT_GT(r, 0) << path << ": not an ECDSA signature";
            if (r != 32 || s != 32) {
                ++short_ones;
                std::printf("  %s: r %d bytes, s %d bytes\n", path.c_str(), r, s);
            }
        }
    }
    EXPECT_EQ(short_ones, 0);
}

// An authority made before, whose own signature is short, is signed again with its key and name:
// still the authority of the server certificate, and of what clients were given.
TEST(Pki, AnAuthorityWithAShortSignatureIsSignedAgain) {
    TempDir dir;
    std::string err;
    ASSERT_TRUE(EnsurePki(dir.path(), &err)) << err;
    const PkiFiles files = PkiFilesIn(dir.path());
    Cert ca = ReadCert(files.ca_cert);
    ASSERT_TRUE(ca);
    std::unique_ptr<BIO, Freer> key_bio(BIO_new_file(files.ca_key.c_str(), "r"));
    ASSERT_TRUE(key_bio);
    Key key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(key);
    // Signatures are random: one in about 128 is short.
    for (int i = 0; i < 5000 && FullLength(ca.get()); ++i) {
        ASSERT_GT(X509_sign(ca.get(), key.get(), EVP_sha256()), 0);
    }
    ASSERT_FALSE(FullLength(ca.get()));
    {
        std::unique_ptr<BIO, Freer> out(BIO_new_file(files.ca_cert.c_str(), "w"));
        ASSERT_TRUE(out);
        ASSERT_EQ(PEM_write_bio_X509(out.get(), ca.get()), 1);
    }

    ASSERT_TRUE(EnsurePki(dir.path(), &err)) << err;
    Cert again = ReadCert(files.ca_cert);
    ASSERT_TRUE(again);
    EXPECT_TRUE(FullLength(again.get()));
    EXPECT_NE(X509_cmp(again.get(), ca.get()), 0) << "not signed again";
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(again.get()), X509_get_subject_name(ca.get())),
              0);
    EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(again.get()), key.get()), 1);
    Cert server = ReadCert(files.server_cert);
    ASSERT_TRUE(server);
    EXPECT_TRUE(FullLength(server.get()));
    EXPECT_EQ(X509_verify(server.get(), key.get()), 1);
}

}  // namespace
}  // namespace sandbox
