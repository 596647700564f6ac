#include "upload/terminal_text.h"

#include <cstring>

#include "platform/win32/convert.h"

namespace {

void AppendEscaped(std::string_view bytes, std::string* out) {
    static const char kDigits[] = "0123456789abcdef";
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        *out += "\\x";
        *out += kDigits[byte >> 4];
        *out += kDigits[byte & 0xf];
    }
}

// The longest byte sequence of one character in any character set we know (UTF-8, GB18030).
constexpr std::size_t kMaxCharBytes = 4;

// The character at the start of text in the locale's character set: its length in bytes (0 when
// the bytes make none) and whether it is a C1 control. In a multi-byte set such as GBK a byte of
// 0x80 or more is usually part of an ordinary character, so the bytes are decoded, not judged
// one by one.
struct Character {
    std::size_t length;
    bool c1;
};

Character CharacterAt(std::string_view text, bool utf8) {
    if (utf8) {
        // Continuation bytes are never c2, so UTF-8 needs no decoding to find these.
        const bool c1 = text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xc2 &&
                        static_cast<unsigned char>(text[1]) >= 0x80 &&
                        static_cast<unsigned char>(text[1]) <= 0x9f;
        return {c1 ? 2u : 1u, c1};
    }
    // The shortest prefix that decodes is one character.
    std::wstring wide;
    for (std::size_t n = 1; n <= kMaxCharBytes && n <= text.size(); ++n) {
        if (BytesToWide(CP_ACP, MB_ERR_INVALID_CHARS, text.substr(0, n), &wide)) {
            return {n, wide.size() == 1 && wide[0] >= 0x80 && wide[0] <= 0x9f};
        }
    }
    return {1, false};
}

}  // namespace

std::string EscapeControls(std::string_view text) {
    const bool utf8 = std::strcmp(CodePageCharset(CP_ACP), "UTF-8") == 0;
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            const Character character = CharacterAt(text.substr(at), utf8);
            const std::string_view bytes = text.substr(at, character.length);
            if (character.c1) {
                AppendEscaped(bytes, &out);
            } else {
                out += bytes;
            }
            at += character.length;
            continue;
        }
        const bool lineEnd = c == '\r' && at + 1 < text.size() && text[at + 1] == '\n';
        if ((byte < 0x20 && c != '\t' && c != '\n' && !lineEnd) || byte == 0x7f) {
            AppendEscaped(text.substr(at, 1), &out);
        } else {
            out += c;
        }
        ++at;
    }
    return out;
}
