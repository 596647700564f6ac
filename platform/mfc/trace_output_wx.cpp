// Where trace lines go: standard error, in the ANSI code page.
#include <cstdio>
#include <string>

#include "platform/mfc/ui_seam.h"
#include "platform/win32/convert.h"

namespace mfc_impl {

void UiSeam::Trace(const CString& text) {
    const std::string narrow = WideToAnsi(text);
    std::fprintf(stderr, "[trace] %s", narrow.c_str());
    if (narrow.empty() || narrow.back() != '\n') {
        std::fputc('\n', stderr);
    }
    std::fflush(stderr);
}

}  // namespace mfc_impl
