// Where trace lines go on Windows: the debugger's output (a GUI program has no console, and
// debuggers and DebugView show this), and standard error as well, for a program started from a
// console or under Wine.
#include <cstdio>
#include <string>

#include "platform/mfc/ui_seam.h"
#include "platform/win32/convert.h"

namespace mfc_impl {

void UiSeam::Trace(const CString& text) {
    std::wstring line = L"[trace] ";
    line += static_cast<LPCWSTR>(text);
    if (line.back() != L'\n') {
        line += L'\n';
    }
    ::OutputDebugStringW(line.c_str());
    const std::string narrow = WideToAnsi(line.c_str());
    std::fputs(narrow.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace mfc_impl
