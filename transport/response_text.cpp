#include "transport/response_text.h"

#include <cstddef>
#include <string_view>

#include "platform/win32/charset.h"
#include "platform/win32/convert.h"

namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsCharsetChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (AsciiLower(text[i]) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

std::string FindCharset(const std::string& headerBlock) {
    constexpr std::string_view kKey = "charset=";
    const std::string_view block(headerBlock);
    for (std::size_t at = 0; at + kKey.size() <= block.size(); ++at) {
        if (!StartsWithNoCase(block.substr(at), kKey)) continue;
        std::size_t end = at + kKey.size();
        while (end < block.size() && IsCharsetChar(block[end])) ++end;
        if (end > at + kKey.size()) {
            return std::string(block.substr(at + kKey.size(), end - at - kKey.size()));
        }
    }
    return {};
}

std::wstring DecodeResponseBody(const std::string& body, const std::string& charset) {
    std::wstring text;
    // The whole body must be valid in its declared set, what follows a NUL included; a body that
    // is not has been mislabelled, and is read as an undeclared one.
    if (charset.empty() || !CharsetToWide(charset, body, &text)) {
        if (!BytesToWide(CP_ACP, 0, body, &text)) text.clear();
    }
    // Cut after decoding: in a set such as UTF-16 a zero byte can be half of a character.
    if (const std::size_t nul = text.find(L'\0'); nul != std::wstring::npos) text.resize(nul);
    return text;
}
