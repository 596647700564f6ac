/*
 * Converts UTF-16 text that starts with a byte order mark into UTF-8, rejecting malformed input
 * instead of substituting characters.
 */
#include "settings/utf16_text.h"

#include <cstdint>

namespace {

void AppendUtf8(char32_t c, std::string* out) {
    // The smallest form that fits is chosen: 0x20AC takes the three-byte branch and gives E2 82
    // AC.
    if (c < 0x80) {
        *out += static_cast<char>(c);
    } else if (c < 0x800) {
        *out += static_cast<char>(0xC0 | (c >> 6));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out += static_cast<char>(0xE0 | (c >> 12));
        *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (c >> 18));
        *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

bool StartsWithUtf16Mark(std::string_view bytes) {
    return bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
}

bool Utf16ToUtf8(std::string_view bytes, std::string* utf8) {
    // Clearing first leaves the output empty on every failure, so bytes must not view this
    // string's own buffer.
    utf8->clear();
    // The mark guarantees two bytes for the order test, and an even size keeps unitAt's i + 1 in
    // range.
    if (!StartsWithUtf16Mark(bytes) || bytes.size() % 2 != 0) return false;
    const bool little = bytes[0] == '\xFF';
    const auto unitAt = [&](size_t i) -> char32_t {
        // Without the unsigned cast, bytes from 0x80 up could sign-extend and corrupt the combined
        // unit.
        const auto first = static_cast<std::uint8_t>(bytes[i]);
        const auto second = static_cast<std::uint8_t>(bytes[i + 1]);
        return little ? (second << 8 | first) : (first << 8 | second);
    };
    std::string text;
    for (size_t i = 2; i < bytes.size(); i += 2) {
        char32_t c = unitAt(i);
        if (IsHighSurrogate(c) && i + 2 < bytes.size() && IsLowSurrogate(unitAt(i + 2))) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (unitAt(i + 2) - 0xDC00);
            i += 2;
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            // An unpaired surrogate fails the whole conversion, discarding the text built so far.
            return false;
        }
        AppendUtf8(c, &text);
    }
    *utf8 = std::move(text);
    return true;
}
