// The record server's side of the parameter cipher, for tests that check what the client sent.
// The program only enciphers, so deciphering is test code; the sandbox has a decipherment of its
// own and shares nothing with the client.
#pragma once

#include <string>

// Deciphers the hex text up to its first NUL under the key text as the cipher reads it (its
// bytes cut to 16 or completed with '0'). A ciphertext that is not a whole number of blocks, or
// whose padding is not valid, makes Crypto++ throw CryptoPP::InvalidCiphertext.
std::string AesDecryptHex(std::string key, const char* hex);
