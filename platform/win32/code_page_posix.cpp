#include <langinfo.h>

#include <cstring>

#include "platform/win32/code_page_internal.h"

namespace win32_internal {

// The C and POSIX locales name 7-bit ASCII; we read their text as UTF-8 so that a program
// started without a locale still passes non-ASCII text through intact.
const char* AnsiCharset(UINT) {
    const char* codeset = nl_langinfo(CODESET);
    if (codeset == nullptr || *codeset == '\0' || std::strcmp(codeset, "ANSI_X3.4-1968") == 0) {
        return "UTF-8";
    }
    return codeset;
}

}  // namespace win32_internal
