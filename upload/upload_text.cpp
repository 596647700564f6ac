#include "upload/upload_text.h"

#include <cstdint>
#include <cstdio>

#include "platform/win32/convert.h"

namespace {

// A character of wide text: one unit, or a surrogate pair where wchar_t is UTF-16.
std::size_t CharacterLength(std::wstring_view text, std::size_t at) {
    const auto unit = static_cast<std::uint32_t>(text[at]);
    if (sizeof(wchar_t) == 2 && unit >= 0xD800 && unit < 0xDC00 && at + 1 < text.size()) {
        const auto next = static_cast<std::uint32_t>(text[at + 1]);
        if (next >= 0xDC00 && next < 0xE000) return 2;
    }
    return 1;
}

std::uint32_t CodePoint(std::wstring_view character) {
    const auto first = static_cast<std::uint32_t>(character[0]);
    if (character.size() == 2) {
        return 0x10000 + ((first - 0xD800) << 10) +
               (static_cast<std::uint32_t>(character[1]) - 0xDC00);
    }
    return first;
}

UploadText Narrow(std::wstring_view typed, const char* what, const char* verb) {
    UploadText out;
    std::string narrow;
    if (WideToBytesExact(CP_THREAD_ACP, typed, &narrow)) {
        out.text = std::move(narrow);
        return out;
    }
    // Refused as a whole: either a character has no form here, or the code page is unknown, in
    // which case nothing converts and the text stays absent, as it always has.
    if (!WideToBytes(CP_THREAD_ACP, typed, &narrow)) return out;
    out.text = EscapeUnrepresentable(typed);
    // The refusal is a message of the upload, UTF-8 as the others are; the text is narrow.
    out.refusal = std::string("the ") + what + " \"" + AnsiToUtf8(out.text->c_str()) +
                  "\" cannot be " + verb + " in the locale's character set (" +
                  CodePageCharset(CP_THREAD_ACP) + "); nothing was uploaded";
    return out;
}

}  // namespace

const char* TextOrNull(const UploadText& text) { return text.text ? text.text->c_str() : nullptr; }

UploadText KeyText(std::wstring_view typed) { return Narrow(typed, "key", "written"); }

// Explorer's "Copy as path" gives a path in double quotes; a quote anywhere else stays, for the
// system to refuse as part of the name.
UploadText LocalFileText(std::wstring_view typed) {
    if (typed.size() >= 2 && typed.front() == L'"' && typed.back() == L'"') {
        typed = typed.substr(1, typed.size() - 2);
    }
    return Narrow(typed, "local file", "named");
}

std::string EscapeUnrepresentable(std::wstring_view typed) {
    std::string out;
    for (std::size_t at = 0; at < typed.size();) {
        const std::size_t length = CharacterLength(typed, at);
        const std::wstring_view character = typed.substr(at, length);
        std::string bytes;
        if (WideToBytesExact(CP_THREAD_ACP, character, &bytes)) {
            out += bytes;
        } else {
            const std::uint32_t code = CodePoint(character);
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, code > 0xFFFF ? "\\U%08x" : "\\u%04x",
                          static_cast<unsigned>(code));
            out += escaped;
        }
        at += length;
    }
    return out;
}
