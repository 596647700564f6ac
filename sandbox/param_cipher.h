// The record server's parameter cipher, written against OpenSSL alone so that the sandbox stays
// an independent peer: a client whose cipher is wrong is refused here instead of agreeing with
// itself. AES-128-ECB with PKCS #7 padding, hex text; the key text's bytes are the key (not
// hex-decoded), cut to 16 bytes or completed with '0'. ECB is what the record server speaks.
#pragma once

#include <string>

namespace sandbox {

// Upper-case hex of the encryption of plain's bytes. The sandbox itself only decrypts; tests
// use this to play the client. False with *err when the cipher library fails.
bool EncryptParams(const std::string& key_text, const std::string& plain, std::string* hex,
                   std::string* err);

// Deciphers hex text (upper or lower case). False with *err for text that is not hex, not a
// whole number of blocks, or whose padding is not valid under this key.
bool DecryptParams(const std::string& key_text, const std::string& hex, std::string* plain,
                   std::string* err);

}  // namespace sandbox
