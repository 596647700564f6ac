#include "sandbox/pki.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

#include "sandbox/files.h"

namespace sandbox {
namespace {

template <auto Free>
struct Deleter {
    template <class T>
    void operator()(T* p) const {
        Free(p);
    }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;

constexpr long kHour = 3600;
constexpr long kDay = 24 * kHour;

std::string OpenSslError(const std::string& what) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return what;
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return what + ": " + buf;
}

struct Pair {
    CertPtr cert;
    KeyPtr key;
};

// Reads a certificate and its key. False with an empty *err when either file is absent.
bool LoadPair(const std::filesystem::path& cert_path, const std::filesystem::path& key_path,
              Pair* out, std::string* err) {
    std::string cert_pem, key_pem;
    if (!ReadSmallFile(cert_path, 1 << 20, &cert_pem, err)) return false;
    if (!ReadSmallFile(key_path, 1 << 20, &key_pem, err)) return false;
    BioPtr cert_bio(BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())));
    BioPtr key_bio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
    if (!cert_bio || !key_bio) {
        *err = OpenSslError("out of memory");
        return false;
    }
    out->cert.reset(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
    if (!out->cert) {
        *err = OpenSslError("cannot read certificate " + cert_path.string());
        return false;
    }
    out->key.reset(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
    if (!out->key) {
        *err = OpenSslError("cannot read key " + key_path.string());
        return false;
    }
    if (X509_check_private_key(out->cert.get(), out->key.get()) != 1) {
        *err =
            OpenSslError("key " + key_path.string() + " does not belong to " + cert_path.string());
        return false;
    }
    return true;
}

bool AddExtension(X509* cert, X509* issuer, int nid, const char* value, std::string* err) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    ExtPtr ext(X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value));
    if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) {
        *err = OpenSslError(std::string("cannot add extension ") + OBJ_nid2sn(nid));
        return false;
    }
    return true;
}

bool SetRandomSerial(X509* cert, std::string* err) {
    BnPtr bn(BN_new());
    if (!bn || BN_rand(bn.get(), 159, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
        BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert)) == nullptr) {
        *err = OpenSslError("cannot make a serial number");
        return false;
    }
    return true;
}

// An ECDSA signature whose r and s each take the whole length of the key's order. Wine's TLS layer
// refused a server certificate whose signature's r was a byte short as not validly signed
// (CERT_TRUST_IS_NOT_SIGNATURE_VALID, 0x8), which Linux accepts: one sandbox start in a few
// hundred failed the Windows tests for nothing. s is encoded alike, so both are kept whole.
bool FullLengthSignature(const X509* cert, const EVP_PKEY* signer) {
    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, cert);
    if (signature == nullptr) return false;
    const unsigned char* p = ASN1_STRING_get0_data(signature);
    std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG_free>> ecdsa(
        d2i_ECDSA_SIG(nullptr, &p, ASN1_STRING_length(signature)));
    if (!ecdsa) return false;
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(ecdsa.get(), &r, &s);
    const int bytes = (EVP_PKEY_get_bits(signer) + 7) / 8;
    return bytes > 0 && BN_num_bytes(r) == bytes && BN_num_bytes(s) == bytes;
}

// Signs (again) until the signature is full length: each signature is new, so 32 tries fail
// together about once in 2^224.
bool Sign(X509* cert, EVP_PKEY* signer, std::string* err) {
    for (int attempt = 0; attempt < 32; ++attempt) {
        if (X509_sign(cert, signer, EVP_sha256()) <= 0) {
            *err = OpenSslError("cannot sign a certificate");
            return false;
        }
        if (FullLengthSignature(cert, signer)) return true;
    }
    ERR_clear_error();
    *err = "cannot sign a certificate with a full-length signature";
    return false;
}

struct CertRequest {
    const char* common_name;
    long not_before_offset;  // seconds from now
    long lifetime;           // seconds from now
    bool is_ca;
};

// Makes a key and a certificate for it, signed by issuer (itself when issuer is null).
bool MakePair(const CertRequest& req, const Pair* issuer, Pair* out, std::string* err) {
    KeyPtr key(EVP_EC_gen("P-256"));
    CertPtr cert(X509_new());
    if (!key || !cert) {
        *err = OpenSslError("cannot make a key");
        return false;
    }
    X509* c = cert.get();
    X509_NAME* name = X509_get_subject_name(c);
    if (X509_set_version(c, X509_VERSION_3) != 1 || !SetRandomSerial(c, err) ||
        X509_gmtime_adj(X509_getm_notBefore(c), req.not_before_offset) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(c), req.lifetime) == nullptr ||
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("zolvane-sandbox"), -1,
                                   -1, 0) != 1 ||
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(req.common_name), -1, -1,
                                   0) != 1 ||
        X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer->cert.get()) : name) != 1 ||
        X509_set_pubkey(c, key.get()) != 1) {
        if (err->empty()) *err = OpenSslError("cannot fill a certificate");
        return false;
    }
    X509* issuer_cert = issuer ? issuer->cert.get() : c;
    bool ok = AddExtension(c, issuer_cert, NID_subject_key_identifier, "hash", err) &&
              AddExtension(c, issuer_cert, NID_authority_key_identifier, "keyid:always", err);
    if (ok && req.is_ca) {
        ok = AddExtension(c, issuer_cert, NID_basic_constraints, "critical,CA:TRUE", err) &&
             AddExtension(c, issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign", err);
    } else if (ok) {
        ok = AddExtension(c, issuer_cert, NID_basic_constraints, "critical,CA:FALSE", err) &&
             AddExtension(c, issuer_cert, NID_key_usage, "critical,digitalSignature", err) &&
             AddExtension(c, issuer_cert, NID_ext_key_usage, "serverAuth", err) &&
             AddExtension(c, issuer_cert, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1", err);
    }
    if (!ok || !Sign(c, issuer ? issuer->key.get() : key.get(), err)) return false;
    out->cert = std::move(cert);
    out->key = std::move(key);
    return true;
}

bool ToPem(const Pair& pair, std::string* cert_pem, std::string* key_pem, std::string* err) {
    BioPtr cert_bio(BIO_new(BIO_s_mem()));
    BioPtr key_bio(BIO_new(BIO_s_mem()));
    if (!cert_bio || !key_bio || PEM_write_bio_X509(cert_bio.get(), pair.cert.get()) != 1 ||
        PEM_write_bio_PrivateKey(key_bio.get(), pair.key.get(), nullptr, nullptr, 0, nullptr,
                                 nullptr) != 1) {
        *err = OpenSslError("cannot write PEM");
        return false;
    }
    char* data = nullptr;
    long n = BIO_get_mem_data(cert_bio.get(), &data);
    cert_pem->assign(data, static_cast<std::size_t>(n));
    n = BIO_get_mem_data(key_bio.get(), &data);
    key_pem->assign(data, static_cast<std::size_t>(n));
    return true;
}

bool SavePair(const Pair& pair, const std::filesystem::path& cert_path,
              const std::filesystem::path& key_path, std::string* err) {
    std::string cert_pem, key_pem;
    return ToPem(pair, &cert_pem, &key_pem, err) && WriteFileAtomic(key_path, key_pem, 0600, err) &&
           WriteFileAtomic(cert_path, cert_pem, 0644, err);
}

// True when the server certificate was signed by the authority, with a full-length signature, and
// stays valid for a day more.
bool ServerCertUsable(const Pair& server, const Pair& ca) {
    EVP_PKEY* ca_public = X509_get0_pubkey(ca.cert.get());
    bool ok = ca_public != nullptr && X509_verify(server.cert.get(), ca_public) == 1 &&
              FullLengthSignature(server.cert.get(), ca_public);
    std::time_t tomorrow = std::time(nullptr) + kDay;
    ok = ok && X509_cmp_current_time(X509_get0_notBefore(server.cert.get())) < 0 &&
         X509_cmp_time(X509_get0_notAfter(server.cert.get()), &tomorrow) > 0;
    ERR_clear_error();
    return ok;
}

}  // namespace

PkiFiles PkiFilesIn(const std::filesystem::path& dir) {
    return {dir / "ca.pem", dir / "ca-key.pem", dir / "server.pem", dir / "server-key.pem"};
}

bool EnsurePki(const std::filesystem::path& dir, std::string* err) {
    err->clear();
    const PkiFiles files = PkiFilesIn(dir);
    Pair ca;
    bool new_ca = false;
    if (!LoadPair(files.ca_cert, files.ca_key, &ca, err)) {
        if (!err->empty()) return false;
        CertRequest req{"zolvane-sandbox authority", -kHour, 3650 * kDay, true};
        if (!MakePair(req, nullptr, &ca, err) || !SavePair(ca, files.ca_cert, files.ca_key, err)) {
            return false;
        }
        new_ca = true;
    } else if (!FullLengthSignature(ca.cert.get(), ca.key.get())) {
        // Made before signatures were checked: signed again with the same key and name, it is
        // the same authority to every client and to the server certificate it signed.
        if (!Sign(ca.cert.get(), ca.key.get(), err) ||
            !SavePair(ca, files.ca_cert, files.ca_key, err)) {
            return false;
        }
    }

    Pair server;
    if (!new_ca && LoadPair(files.server_cert, files.server_key, &server, err) &&
        ServerCertUsable(server, ca)) {
        return true;
    }
    // A server certificate that is absent, unreadable, stale or of another authority is only
    // ours to replace: nothing outside trusts it directly.
    err->clear();
    CertRequest req{"localhost", -kHour, 365 * kDay, false};
    return MakePair(req, &ca, &server, err) &&
           SavePair(server, files.server_cert, files.server_key, err);
}

}  // namespace sandbox
