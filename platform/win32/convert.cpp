#include "platform/win32/convert.h"

#include <cwchar>
#include <limits>

namespace {

bool FitsInt(std::size_t size) {
    return size <= static_cast<std::size_t>(std::numeric_limits<int>::max());
}

// Both conversions below run the same two calls: measure, then convert into a buffer of the
// measured size. A result of 0 from either is the layer's refusal.
template <typename In, typename Out, typename Call>
bool MeasureThenConvert(In in, Out* out, Call call) {
    out->clear();
    if (in.empty()) return true;
    if (!FitsInt(in.size())) return false;
    const int length = static_cast<int>(in.size());
    const int needed = call(in.data(), length, nullptr, 0);
    if (needed <= 0) return false;
    out->assign(static_cast<std::size_t>(needed), {});
    const int written = call(in.data(), length, out->data(), needed);
    if (written <= 0) {
        out->clear();
        return false;
    }
    out->resize(static_cast<std::size_t>(written));
    return true;
}

std::string CutAtNul(std::string text) {
    text.resize(std::char_traits<char>::length(text.c_str()));
    return text;
}

}  // namespace

bool BytesToWide(UINT codePage, DWORD flags, std::string_view bytes, std::wstring* out) {
    return MeasureThenConvert(bytes, out,
                              [&](const char* in, int length, wchar_t* buffer, int size) {
                                  return MultiByteToWideChar(codePage, flags, in, length, buffer,
                                                             size);
                              });
}

bool WideToBytes(UINT codePage, std::wstring_view wide, std::string* out) {
    return MeasureThenConvert(wide, out, [&](const wchar_t* in, int length, char* buffer, int size) {
        return WideCharToMultiByte(codePage, 0, in, length, buffer, size, nullptr, nullptr);
    });
}

bool WideToBytesExact(UINT codePage, std::wstring_view wide, std::string* out) {
    BOOL usedDefault = FALSE;
    const bool converted =
        MeasureThenConvert(wide, out, [&](const wchar_t* in, int length, char* buffer, int size) {
            return WideCharToMultiByte(codePage, 0, in, length, buffer, size, nullptr,
                                       &usedDefault);
        });
    if (converted && !usedDefault) return true;
    out->clear();
    if (converted) return false;
    // UTF-8 refuses the flag's question; it fails instead of replacing when asked to.
    return MeasureThenConvert(wide, out, [&](const wchar_t* in, int length, char* buffer, int size) {
        return WideCharToMultiByte(codePage, WC_ERR_INVALID_CHARS, in, length, buffer, size,
                                   nullptr, nullptr);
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
