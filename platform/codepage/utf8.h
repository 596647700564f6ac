// Well-formed UTF-8, judged once for both areas that must tell it: platform/win32 (how many bytes
// one U+FFFD stands for when text is decoded) and upload (which bytes the ledger may keep as a
// JSON string and get back unchanged).
#pragma once

#include <cstddef>
#include <string_view>

namespace codepage {

// The length of the longest start of a well-formed UTF-8 sequence at the front of s, which is not
// empty: no overlong form, no surrogate, nothing past U+10FFFF. At least 1: for an ill-formed
// sequence, the bytes one U+FFFD stands for (Unicode's recommended practice). *whole: whether
// that start is a whole character.
inline std::size_t Utf8FrontLength(std::string_view s, bool* whole) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    *whole = false;
    if (lead < 0x80) {
        *whole = true;
        return 1;
    }
    std::size_t trail_count = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        trail_count = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trail_count = 2;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trail_count = 3;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        return 1;
    }
    std::size_t length = 1;
    while (length <= trail_count && length < s.size()) {
        const unsigned char c = byte(length);
        if (length == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) break;
        ++length;
    }
    *whole = length == trail_count + 1;
    return length;
}

// Whether all of text is well-formed UTF-8.
inline bool IsUtf8(std::string_view text) {
    while (!text.empty()) {
        bool whole = false;
        const std::size_t length = Utf8FrontLength(text, &whole);
        if (!whole) return false;
        text.remove_prefix(length);
    }
    return true;
}

}  // namespace codepage
