#include "upload/terminal_text.h"

std::string EscapeControls(std::string_view text) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Only single bytes below 0x80 are escaped: in a multi-byte character set (GBK) a byte of
        // 0x80 or more may be half of a character, and C1 controls are left to the terminal's
        // character set for that reason.
        if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7f) {
            out += "\\x";
            out += kDigits[byte >> 4];
            out += kDigits[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}
