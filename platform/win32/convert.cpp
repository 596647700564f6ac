#include "platform/win32/convert.h"

#include <cwchar>

#include "platform/codepage/escape.h"
#include "platform/codepage/measure_convert.h"

namespace {

std::string CutAtNul(std::string text) {
    text.resize(std::char_traits<char>::length(text.c_str()));
    return text;
}

}  // namespace

bool BytesToWide(UINT codePage, DWORD flags, std::string_view bytes, std::wstring* out) {
    return codepage::MeasureThenConvert(
        bytes, out, [&](const char* in, int length, wchar_t* buffer, int size) {
            return MultiByteToWideChar(codePage, flags, in, length, buffer, size);
        });
}

bool WideToBytes(UINT codePage, std::wstring_view wide, std::string* out) {
    return codepage::MeasureThenConvert(
        wide, out, [&](const wchar_t* in, int length, char* buffer, int size) {
            return WideCharToMultiByte(codePage, 0, in, length, buffer, size, nullptr, nullptr);
        });
}

bool WideToBytesExact(UINT codePage, std::wstring_view wide, std::string* out) {
    return codepage::NarrowExactly(
        wide, out, static_cast<DWORD>(WC_NO_BEST_FIT_CHARS),
        static_cast<DWORD>(WC_ERR_INVALID_CHARS),
        [&](DWORD flags, const wchar_t* in, int length, char* buffer, int size, BOOL* usedDefault) {
            return WideCharToMultiByte(codePage, flags, in, length, buffer, size, nullptr,
                                       usedDefault);
        });
}

std::string WideToBytesEscaped(UINT codePage, std::wstring_view wide) {
    return codepage::EscapeUnrepresentable(wide,
                                           [&](std::wstring_view character, std::string* bytes) {
                                               return WideToBytesExact(codePage, character, bytes);
                                           });
}

std::string AnsiToUtf8(const char* ansi) {
    std::wstring wide;
    std::string utf8;
    if (ansi == nullptr || !BytesToWide(CP_ACP, 0, ansi, &wide)) return {};
    if (!WideToBytes(CP_UTF8, wide, &utf8)) return {};
    return utf8;
}

bool AnsiToUtf8Strict(std::string_view ansi, std::string* utf8) {
    std::wstring wide;
    if (BytesToWide(CP_ACP, MB_ERR_INVALID_CHARS, ansi, &wide) &&
        WideToBytes(CP_UTF8, wide, utf8)) {
        return true;
    }
    utf8->clear();
    return false;
}

std::string Utf8ToAnsi(const char* utf8) {
    std::wstring wide;
    std::string ansi;
    if (utf8 == nullptr || !BytesToWide(CP_UTF8, 0, utf8, &wide)) return {};
    if (!WideToBytes(CP_ACP, wide, &ansi)) return {};
    return ansi;
}

std::string WideToAnsi(const wchar_t* wide) {
    std::string ansi;
    if (wide == nullptr || !WideToBytes(CP_ACP, wide, &ansi)) return {};
    return CutAtNul(std::move(ansi));
}

std::wstring AnsiToWide(std::string ansi) {
    std::wstring wide;
    if (!BytesToWide(CP_ACP, 0, ansi, &wide)) return {};
    wide.resize(std::wcslen(wide.c_str()));
    return wide;
}
