// What the code page table shares with each system's idea of the ANSI code page. Internal to the
// text calls.
#pragma once

#include "platform/win32/win32.h"

namespace win32_internal {

// The iconv name of a numbered code page, or "" for one the table lacks.
const char* NumberedCharset(UINT CodePage);

// The character set CP_ACP or CP_THREAD_ACP stands for now.
const char* AnsiCharset(UINT CodePage);

}  // namespace win32_internal
