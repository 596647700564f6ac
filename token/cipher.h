// The record server's parameter cipher: AES-128-ECB, PKCS #7 padding, upper-case hex.
// The key text's bytes are the key (not hex-decoded): cut to 16 bytes, or completed with '0'.
// ECB is what the record server speaks; it is not a choice we would make for new peers.
#pragma once

#include <string>

// Enciphers the bytes of plain up to its first NUL (none for a null pointer).
std::string AesEncryptHex(std::string key, const char* plain);
