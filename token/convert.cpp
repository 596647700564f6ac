#include "token/convert.h"

#include <climits>
#include <cwchar>
#include <vector>

#include "platform/win32/win32.h"

// Each conversion measures first, then converts into a zero-filled buffer one unit longer than
// measured, so that the result always reads as a NUL-terminated text.

std::string AnsiToUtf8(const char* ansi) {
    const int wide_size = MultiByteToWideChar(CP_ACP, 0, ansi, -1, nullptr, 0);
    if (wide_size == 0) return {};
    std::vector<wchar_t> wide(static_cast<std::size_t>(wide_size) + 1, L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi, -1, wide.data(), wide_size);

    const int utf8_size =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), -1, nullptr, 0, nullptr, nullptr);
    if (utf8_size == 0) return {};
    std::vector<char> utf8(static_cast<std::size_t>(utf8_size) + 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), -1, utf8.data(), utf8_size, nullptr, nullptr);
    return std::string(utf8.data());
}

std::string Utf8ToAnsi(const char* utf8) {
    const int wide_size = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (wide_size == 0) return {};
    std::vector<wchar_t> wide(static_cast<std::size_t>(wide_size) + 1, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), wide_size);

    const int ansi_size =
        WideCharToMultiByte(CP_ACP, 0, wide.data(), -1, nullptr, 0, nullptr, nullptr);
    if (ansi_size == 0) return {};
    std::vector<char> ansi(static_cast<std::size_t>(ansi_size) + 1, '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), -1, ansi.data(), ansi_size, nullptr, nullptr);
    return std::string(ansi.data());
}

std::string WideToAnsi(const wchar_t* wide) {
    if (wide == nullptr) return {};
    const std::size_t length = std::wcslen(wide);
    if (length > static_cast<std::size_t>(INT_MAX)) return {};
    const int count = static_cast<int>(length);
    const int ansi_size = WideCharToMultiByte(CP_ACP, 0, wide, count, nullptr, 0, nullptr, nullptr);
    if (ansi_size == 0) return {};
    std::vector<char> ansi(static_cast<std::size_t>(ansi_size) + 1);
    const int written =
        WideCharToMultiByte(CP_ACP, 0, wide, count, ansi.data(), ansi_size, nullptr, nullptr);
    ansi[static_cast<std::size_t>(written)] = '\0';
    return std::string(ansi.data());
}

std::wstring AnsiToWide(std::string ansi) {
    if (ansi.size() > static_cast<std::size_t>(INT_MAX)) return {};
    const int count = static_cast<int>(ansi.size());
    const int wide_size = MultiByteToWideChar(CP_ACP, 0, ansi.data(), count, nullptr, 0);
    if (wide_size == 0) return {};
    std::vector<wchar_t> wide(static_cast<std::size_t>(wide_size) + 1);
    const int written = MultiByteToWideChar(CP_ACP, 0, ansi.data(), count, wide.data(), wide_size);
    wide[static_cast<std::size_t>(written)] = L'\0';
    return std::wstring(wide.data());
}
