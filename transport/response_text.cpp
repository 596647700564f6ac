#include "transport/response_text.h"

#include <cstddef>
#include <limits>
#include <string_view>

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

std::wstring Decode(UINT codePage, std::string_view bytes) {
    std::wstring text;
    if (!BytesToWide(codePage, 0, bytes, &text)) return {};
    return text;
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

bool IsValidUtf8(const std::string& bytes) {
    if (bytes.empty()) return true;
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                               static_cast<int>(bytes.size()), nullptr, 0) > 0;
}

bool DecodesAsUtf8(const std::string& body, const std::string& charset) {
    return StartsWithNoCase(charset, "utf-8") && IsValidUtf8(body);
}

std::wstring DecodeResponseBody(const std::string& body, const std::string& charset) {
    const bool utf8 = DecodesAsUtf8(body, charset);
    // Neither UTF-8 nor any ANSI code page uses a zero byte inside a multibyte character, so
    // cutting the bytes at the first NUL cuts the text at its first NUL character.
    std::string_view bytes(body);
    if (const std::size_t nul = bytes.find('\0'); nul != std::string_view::npos) {
        bytes = bytes.substr(0, nul);
    }
    return Decode(utf8 ? CP_UTF8 : CP_ACP, bytes);
}
