#include <strings.h>

#include <bit>
#include <climits>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>

#include "platform/codepage/utf8.h"
#include "platform/win32/iconv_converter.h"
#include "platform/win32/win32.h"

using win32_internal::IconvConverter;

namespace {

// wchar_t holds whole code points here, not UTF-16 units, so no count below assumes surrogate
// pairs. UTF-32 rather than glibc's WCHAR_T, because only UTF-32 refuses values that are no
// character (surrogates, beyond U+10FFFF) in both directions.
static_assert(sizeof(wchar_t) == 4, "the wide calls expect a 32-bit wchar_t");
constexpr const char* kWideCharset =
    std::endian::native == std::endian::little ? "UTF-32LE" : "UTF-32BE";

constexpr wchar_t kReplacementChar = 0xFFFD;
constexpr char kUtf8ReplacementChar[] = "\xEF\xBF\xBD";
constexpr char kDefaultChar[] = "?";

bool IsUtf8(const char* charset) {
    return strcasecmp(charset, "UTF-8") == 0 || strcasecmp(charset, "UTF8") == 0;
}

// Decodes `in` into wide characters (as bytes), one U+FFFD for each sequence the character set
// does not define; or, when strict, fails at the first such sequence.
bool DecodeToWide(const char* charset, std::string_view in, bool strict, std::string* wide) {
    IconvConverter converter(charset, kWideCharset);
    if (!converter.ok()) return false;
    const bool utf8 = IsUtf8(charset);
    bool invalid = false;
    const auto replace = [utf8, strict, &invalid](std::string_view rest, bool incomplete,
                                                  std::string* out) {
        if (strict) {
            invalid = true;
            return rest.size();  // nothing more is worth converting
        }
        out->append(reinterpret_cast<const char*>(&kReplacementChar), sizeof kReplacementChar);
        if (utf8) {
            bool whole = false;
            return codepage::Utf8FrontLength(rest, &whole);
        }
        return incomplete ? rest.size() : std::size_t{1};
    };
    return converter.Convert(in, replace, wide) && !invalid && converter.Finish(wide);
}

// Encodes wide characters into `charset`. What the character set cannot hold becomes
// `default_char`, or U+FFFD when the target is UTF-8 (whose only gaps are wide values that are no
// character).
bool EncodeWide(const char* charset, std::wstring_view in, const char* default_char,
                std::string* out, bool* used_default) {
    IconvConverter converter(kWideCharset, charset);
    if (!converter.ok()) return false;
    const std::string_view stand_in = IsUtf8(charset) ? kUtf8ReplacementChar : default_char;
    *used_default = false;
    const auto replace = [&](std::string_view, bool, std::string* text) {
        text->append(stand_in);
        *used_default = true;
        return sizeof(wchar_t);
    };
    const std::string_view bytes(reinterpret_cast<const char*>(in.data()),
                                 in.size() * sizeof(wchar_t));
    if (!converter.Convert(bytes, replace, out)) return false;
    return converter.Finish(out);
}

// Windows' answer for a converted text of `unit_size`-byte units: the size asked for by a
// measuring call, the units written when they fit, otherwise 0.
int Deliver(const std::string& bytes, std::size_t unit_size, void* dest, int dest_size) {
    const std::size_t count = bytes.size() / unit_size;
    if (count > static_cast<std::size_t>(INT_MAX)) return 0;
    if (dest_size == 0) return static_cast<int>(count);
    if (count > static_cast<std::size_t>(dest_size)) return 0;
    std::memcpy(dest, bytes.data(), bytes.size());
    return static_cast<int>(count);
}

}  // namespace

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar) {
    if ((dwFlags & ~MB_ERR_INVALID_CHARS) != 0 || lpMultiByteStr == nullptr || cbMultiByte == 0 ||
        cbMultiByte < -1 || cchWideChar < 0 || (cchWideChar > 0 && lpWideCharStr == nullptr)) {
        return 0;
    }
    const char* charset = CodePageCharset(CodePage);
    if (*charset == '\0') return 0;
    const std::size_t length =
        cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<std::size_t>(cbMultiByte);
    std::string wide;
    const bool strict = (dwFlags & MB_ERR_INVALID_CHARS) != 0;
    if (!DecodeToWide(charset, std::string_view(lpMultiByteStr, length), strict, &wide)) return 0;
    return Deliver(wide, sizeof(wchar_t), lpWideCharStr, cchWideChar);
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        LPBOOL lpUsedDefaultChar) {
    if ((dwFlags & ~(WC_ERR_INVALID_CHARS | WC_NO_BEST_FIT_CHARS)) != 0 ||
        lpWideCharStr == nullptr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && lpMultiByteStr == nullptr)) {
        return 0;
    }
    const char* charset = CodePageCharset(CodePage);
    if (*charset == '\0') return 0;
    // As on Windows, UTF-8 has no default character to ask for or report, whether it is named
    // or is the locale's; it reports what it cannot encode by failing, when asked to.
    const bool strict = (dwFlags & WC_ERR_INVALID_CHARS) != 0;
    const bool noBestFit = (dwFlags & WC_NO_BEST_FIT_CHARS) != 0;
    if (IsUtf8(charset) ? lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr || noBestFit
                        : strict) {
        return 0;
    }
    const std::size_t length =
        cchWideChar == -1 ? std::wcslen(lpWideCharStr) + 1 : static_cast<std::size_t>(cchWideChar);
    std::string narrow;
    bool used_default = false;
    if (!EncodeWide(charset, std::wstring_view(lpWideCharStr, length),
                    lpDefaultChar != nullptr ? lpDefaultChar : kDefaultChar, &narrow,
                    &used_default)) {
        return 0;
    }
    if (strict && used_default) return 0;
    if (lpUsedDefaultChar != nullptr) *lpUsedDefaultChar = used_default ? TRUE : FALSE;
    return Deliver(narrow, 1, lpMultiByteStr, cbMultiByte);
}
