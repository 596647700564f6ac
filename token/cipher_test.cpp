#include "token/cipher.h"

#include <crypto++/cryptlib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "token/cipher_test_support.h"

namespace {

using namespace std::literals;

struct Vector {
    std::string key;
    std::string plain;  // enciphered up to its first NUL
    const char* hex;
};

// Made with OpenSSL 3.0.19, KEYBLOCK being the key text cut to 16 bytes or completed with '0':
//   printf '%s' "$PLAIN" |
//   openssl enc -aes-128-ecb -nosalt -K "$(printf '%s' "$KEYBLOCK" | xxd -p)" |
//   xxd -p -u | tr -d '\n'
const Vector kVectors[] = {
    {"0123456789abcdef", "", "377222E061A924C591CD9C27EA163ED4"},
    {"0123456789abcdef", "123456789012345", "6700638F4BD5DA29B163E8D553AE2C73"},
    {"0123456789abcdef", "1234567890123456",
     "BD3B4C8C399317BAFF56135852C1286C377222E061A924C591CD9C27EA163ED4"},
    {"0123456789abcdef", "{\"parkingLotId\":12345}",
     "D105CBED2003463C49A6257C80C8B2B375C7496F31E72FEDD819E94A47952E73"},
    {"0123456789abcdef", "12345678901234567890123456789012",
     "BD3B4C8C399317BAFF56135852C1286CEFAFFEEE635F6238E6CEDCFD84D81E91377222E061A924C591CD9C27"
     "EA163ED4"},
    {"0123456789abcdef", "停车场 a/testUpload1.jpg",
     "AD23097BB9A38EBB211B7F1F5290649115B6DAC76968F8DC09681171C0BCA941"},
    {"0123456789abcdef", "abc\0def"s, "1D25821C3E311EEA2D4DD8633A25C1B5"},
    // Key block "abc0000000000000".
    {"abc", "hello", "084DE6446314803186AA6EF5B99CC8D4"},
    // Key block "0123456789ABCDEF": cut, and not read as hex.
    {"0123456789ABCDEFGHIJ", "hello", "1D43CD5B1D4D6D1AA9D0BBC8B01B4DB1"},
    // Key block "0000000000000000".
    {"", "hello", "133CDEA6D544E9881E79245618C9A104"},
};

TEST(AesEncryptHexTest, MatchesOpenSslVectors) {
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(testing::PrintToString(v.plain) + " under key " + v.key);
        EXPECT_EQ(AesEncryptHex(v.key, v.plain.c_str()), v.hex);
    }
}

TEST(AesDecryptHexTest, RecoversOpenSslVectors) {
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.hex);
        EXPECT_EQ(AesDecryptHex(v.key, v.hex), v.plain.substr(0, v.plain.find('\0')));
    }
}

std::string ToHex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return hex;
}

// The ciphertext that the openssl command makes of `plain` under a 16-byte key block, as hex;
// empty when the command fails.
std::string OpenSslEncryptHex(const std::string& key_block, const std::string& plain) {
    char path[] = "/tmp/zolvane-cipher-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    close(fd);
    std::ofstream(path, std::ios::binary) << plain;
    // Both the hex key and the path are ours, made of characters the shell leaves alone.
    const std::string command =
        "openssl enc -aes-128-ecb -nosalt -K " + ToHex(key_block) + " -in " + path;
    std::string cipher;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[256];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) cipher.append(chunk, n);
        const int status = pclose(pipe);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) cipher.clear();
    }
    unlink(path);
    return ToHex(cipher);
}

// Lengths around the block edges, byte values from 1 to 255, and keys short, exact and long,
// against the openssl command run now.
TEST(AesEncryptHexTest, MatchesOpenSslForManyLengths) {
    const struct {
        std::string key;
        std::string block;
    } keys[] = {
        {"k3Y", "k3Y0000000000000"},
        {"Zq8#wL2!pX5@rT9$", "Zq8#wL2!pX5@rT9$"},
        {"\xE5\xAF\x86\xE9\x92\xA5-and-more-bytes", "\xE5\xAF\x86\xE9\x92\xA5-and-more-"},
    };
    for (const auto& key : keys) {
        for (const std::size_t length : {0, 1, 5, 14, 15, 16, 17, 22, 30, 31, 32, 33, 47, 48, 49}) {
            std::string plain;
            for (std::size_t i = 0; i < length; ++i) {
                plain += static_cast<char>(1 + (i * 37 + length * 11) % 255);
            }
            SCOPED_TRACE(testing::Message() << "key " << key.key << ", length " << length);
            const std::string expected = OpenSslEncryptHex(key.block, plain);
            ASSERT_EQ(expected.size(), 32 * (length / 16 + 1)) << "the openssl command failed";
            const std::string hex = AesEncryptHex(key.key, plain.c_str());
            EXPECT_EQ(hex, expected);
            EXPECT_EQ(AesDecryptHex(key.key, hex.c_str()), plain);
        }
    }
}

TEST(AesDecryptHexTest, ThrowsOnInvalidCiphertext) {
    const struct {
        const char* what;
        const char* hex;
    } cases[] = {
        {"no block at all", ""},
        {"15 bytes", "377222E061A924C591CD9C27EA163E"},
        {"24 bytes", "377222E061A924C591CD9C27EA163ED4377222E061A924C5"},
        // Single blocks made with `openssl enc ... -nopad` of these plain texts:
        {"last byte 0x66", "72727E881EDCFD0100A718687909B565"},    // "0123456789abcdef"
        {"last byte 0x00", "6BFBC7F36AE7AD8DDB0D728F89ECE9EA"},    // 15 x 'A', 0x00
        {"padding 1 then 2", "B127A7FA0C34FBED7BE77A161790A03B"},  // 14 x 'A', 0x01, 0x02
        {"wrong key", "D105CBED2003463C49A6257C80C8B2B375C7496F31E72FEDD819E94A47952E73"},
    };
    for (const auto& c : cases) {
        const std::string key = c.what == "wrong key"sv ? "fedcba9876543210" : "0123456789abcdef";
        EXPECT_THROW(AesDecryptHex(key, c.hex), CryptoPP::InvalidCiphertext) << c.what;
    }
}

}  // namespace
