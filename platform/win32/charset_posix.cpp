#include "platform/win32/charset.h"

#include <bit>
#include <cstring>
#include <string>

#include "platform/win32/iconv_converter.h"

using win32_internal::IconvConverter;

namespace {

// Whole code points, as the text calls use them: UTF-32 refuses values that are no character.
static_assert(sizeof(wchar_t) == 4, "wide text holds whole code points");
constexpr const char* kWideCharset =
    std::endian::native == std::endian::little ? "UTF-32LE" : "UTF-32BE";

// Longer than any registered character set name.
constexpr std::size_t kMaxNameLength = 64;

bool IsPlainName(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameLength) return false;
    for (char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':';
        if (!plain) return false;
    }
    return true;
}

}  // namespace

bool CharsetToWide(std::string_view charset, std::string_view bytes, std::wstring* out) {
    out->clear();
    if (!IsPlainName(charset)) return false;
    IconvConverter converter(std::string(charset).c_str(), kWideCharset);
    if (!converter.ok()) return false;
    bool invalid = false;
    const auto refuse = [&invalid](std::string_view rest, bool, std::string*) {
        invalid = true;
        return rest.size();  // nothing after the first bad sequence is worth converting
    };
    std::string wide;
    if (!converter.Convert(bytes, refuse, &wide) || invalid || !converter.Finish(&wide)) {
        return false;
    }
    out->resize(wide.size() / sizeof(wchar_t));
    std::memcpy(out->data(), wide.data(), out->size() * sizeof(wchar_t));
    return true;
}
