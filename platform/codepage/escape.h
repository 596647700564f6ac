// How a name is shown when a code page cannot hold it, written once for both areas that refuse
// such names: upload (a name typed in the dialog, through platform/win32) and platform/os (a name
// found in a folder walked for an upload). The user then sees the same form from either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace codepage {

namespace escape_detail {

// A character of wide text: one unit, or a surrogate pair where wchar_t is UTF-16.
inline std::size_t CharacterLength(std::wstring_view text, std::size_t at) {
    const auto unit = static_cast<std::uint32_t>(text[at]);
    if (sizeof(wchar_t) == 2 && unit >= 0xD800 && unit < 0xDC00 && at + 1 < text.size()) {
        const auto next = static_cast<std::uint32_t>(text[at + 1]);
        if (next >= 0xDC00 && next < 0xE000) return 2;
    }
    return 1;
}

inline std::uint32_t CodePoint(std::wstring_view character) {
    const auto first = static_cast<std::uint32_t>(character[0]);
    if (character.size() == 2) {
        return 0x10000 + ((first - 0xD800) << 10) +
               (static_cast<std::uint32_t>(character[1]) - 0xDC00);
    }
    return first;
}

}  // namespace escape_detail

// The text in a code page with each character it cannot hold written as \uXXXX (\UXXXXXXXX
// beyond U+FFFF), so that the name shown is the one meant and no look-alike. `exact(character,
// &bytes)` narrows one character exactly (NarrowExactly over the area's call), false when the
// code page has no form for it.
template <typename Exact>
std::string EscapeUnrepresentable(std::wstring_view wide, Exact exact) {
    std::string out;
    for (std::size_t at = 0; at < wide.size();) {
        const std::size_t length = escape_detail::CharacterLength(wide, at);
        const std::wstring_view character = wide.substr(at, length);
        std::string bytes;
        if (exact(character, &bytes)) {
            out += bytes;
        } else {
            const std::uint32_t code = escape_detail::CodePoint(character);
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, code > 0xFFFF ? "\\U%08x" : "\\u%04x",
                          static_cast<unsigned>(code));
            out += escaped;
        }
        at += length;
    }
    return out;
}

}  // namespace codepage
