#include <string>

#include "platform/win32/code_page_internal.h"

namespace win32_internal {

// The system's ANSI code page, not the C library's locale: it is what MultiByteToWideChar takes
// for CP_ACP, and setlocale does not change it.
const char* AnsiCharset(UINT CodePage) {
    UINT number = GetACP();
    if (CodePage == CP_THREAD_ACP) {
        DWORD value = 0;
        if (GetLocaleInfoW(GetThreadLocale(), LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                           reinterpret_cast<LPWSTR>(&value), sizeof value / sizeof(wchar_t)) != 0 &&
            value != 0) {
            number = value;
        }
    }
    const char* named = NumberedCharset(number);
    if (*named != '\0') return named;
    thread_local std::string unnamed;
    unnamed = "CP" + std::to_string(number);
    return unnamed.c_str();
}

}  // namespace win32_internal
