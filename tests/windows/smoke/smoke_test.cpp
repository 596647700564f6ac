// What the Windows build relies on from its libraries, checked under Wine: Crypto++'s AES
// against FIPS-197 and its OS random source, libcurl's build options, nlohmann/json, and the
// ANSI code page the Wine environment promises.

#include <crypto++/aes.h>
#include <crypto++/filters.h>
#include <crypto++/hex.h>
#include <crypto++/modes.h>
#include <crypto++/osrng.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace {

std::string Hex(const std::string& bytes) {
    std::string out;
    CryptoPP::StringSource(bytes, true,
                           new CryptoPP::HexEncoder(new CryptoPP::StringSink(out), false));
    return out;
}

std::string Unhex(const std::string& hex) {
    std::string out;
    CryptoPP::StringSource(hex, true, new CryptoPP::HexDecoder(new CryptoPP::StringSink(out)));
    return out;
}

struct AesVector {
    const char* key;
    const char* plain;
    const char* cipher;
};

// FIPS-197, Appendix B and Appendix C.1 (AES-128).
constexpr AesVector kFips197[] = {
    {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
     "3925841d02dc09fbdc118597196a0b32"},
    {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
};

TEST(CryptoPP, Aes128EcbMatchesFips197) {
    for (const AesVector& v : kFips197) {
        const std::string key = Unhex(v.key);
        CryptoPP::ECB_Mode<CryptoPP::AES>::Encryption encrypt(
            reinterpret_cast<const CryptoPP::byte*>(key.data()), key.size());
        std::string cipher;
        CryptoPP::StringSource(Unhex(v.plain), true,
                               new CryptoPP::StreamTransformationFilter(
                                   encrypt, new CryptoPP::StringSink(cipher),
                                   CryptoPP::StreamTransformationFilter::NO_PADDING));
        EXPECT_EQ(Hex(cipher), v.cipher) << "key " << v.key;

        CryptoPP::ECB_Mode<CryptoPP::AES>::Decryption decrypt(
            reinterpret_cast<const CryptoPP::byte*>(key.data()), key.size());
        std::string plain;
        CryptoPP::StringSource(cipher, true,
                               new CryptoPP::StreamTransformationFilter(
                                   decrypt, new CryptoPP::StringSink(plain),
                                   CryptoPP::StreamTransformationFilter::NO_PADDING));
        EXPECT_EQ(Hex(plain), v.plain) << "key " << v.key;
    }
}

// Crypto++ reads BCryptGenRandom here; a broken source gives zeros or repeats.
TEST(CryptoPP, OsRandomBlocksDiffer) {
    CryptoPP::AutoSeededRandomPool rng;
    CryptoPP::SecByteBlock a(32), b(32), zero(32);
    std::memset(zero, 0, zero.size());
    rng.GenerateBlock(a, a.size());
    rng.GenerateBlock(b, b.size());
    EXPECT_NE(a, b);
    EXPECT_NE(a, zero);
}

TEST(Curl, BuiltWithSchannelUnicodeForHttpOnly) {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    ASSERT_NE(info, nullptr);
    ASSERT_NE(info->ssl_version, nullptr);
    EXPECT_NE(std::string(info->ssl_version).find("Schannel"), std::string::npos)
        << info->ssl_version;
    EXPECT_TRUE(info->features & CURL_VERSION_SSL);
    // File names given to libcurl are UTF-8, opened with the wide calls.
    EXPECT_TRUE(info->features & CURL_VERSION_UNICODE);
    EXPECT_FALSE(info->features & CURL_VERSION_LIBZ);
    std::set<std::string> protocols;
    for (const char* const* p = info->protocols; *p != nullptr; ++p) protocols.insert(*p);
    EXPECT_EQ(protocols, (std::set<std::string>{"http", "https"}));
}

TEST(Json, ObjectsKeepKeysSortedAndTextUtf8) {
    const auto reply = nlohmann::json::parse(R"({"key":"文件.txt","hash":"Fto5o","fsize":0})");
    EXPECT_EQ(reply.dump(), R"({"fsize":0,"hash":"Fto5o","key":"文件.txt"})");
    EXPECT_EQ(reply.at("key").get<std::string>(), "\xe6\x96\x87\xe4\xbb\xb6.txt");
}

// scripts/wine-env runs programs under zh_CN.UTF-8, which Wine maps to the GBK code page.
TEST(Wine, AnsiCodePageIsChinese) { EXPECT_EQ(GetACP(), 936u); }

}  // namespace
