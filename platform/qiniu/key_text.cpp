#include "platform/qiniu/key_text.h"

#include "platform/win32/convert.h"

namespace qiniu {

namespace {

// The longest byte sequence of one character in any code page we know (UTF-8, GB18030).
constexpr std::size_t kMaxCharBytes = 4;

void AppendHex(unsigned char value, std::string* out) {
    const char* digits = "0123456789abcdef";
    *out += "\\x";
    *out += digits[(value >> 4) & 0xf];
    *out += digits[value & 0xf];
}

}  // namespace

std::string PrintableKey(std::string_view key) {
    std::string out;
    std::size_t at = 0;
    while (at < key.size()) {
        std::size_t length = 0;
        std::wstring wide;
        // The shortest prefix that decodes is one character: no code page we know has a
        // character whose bytes begin with another whole character.
        for (std::size_t n = 1; n <= kMaxCharBytes && at + n <= key.size(); ++n) {
            if (BytesToWide(CP_ACP, MB_ERR_INVALID_CHARS, key.substr(at, n), &wide)) {
                length = n;
                break;
            }
        }
        if (length == 0) {
            AppendHex(static_cast<unsigned char>(key[at]), &out);
            at += 1;
        } else if (wide.size() == 1 && (wide[0] < 0x20 || wide[0] == 0x7f)) {
            AppendHex(static_cast<unsigned char>(wide[0]), &out);
            at += length;
        } else {
            out.append(key.substr(at, length));
            at += length;
        }
    }
    return out;
}

bool KeyToUtf8(std::string_view key, std::string* utf8, std::string* err) {
    if (AnsiToUtf8Strict(key, utf8)) return true;
    // The message is UTF-8, as every message of the client is.
    *err = "the key \"" + AnsiToUtf8(PrintableKey(key).c_str()) +
           "\" is not valid text in the locale's character set (" + CodePageCharset(CP_ACP) +
           "); nothing was uploaded";
    return false;
}

}  // namespace qiniu
