#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/os/entry.h"

namespace {

// The argument in the ANSI code page, or false when a character of it has no form there. No
// best-fit mapping: "\u0100.txt" must not become "A.txt".
bool Exact(const wchar_t* wide, std::string* ansi) {
    const bool utf8 = GetACP() == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL lossy = FALSE;
    const int n =
        WideCharToMultiByte(CP_ACP, flags, wide, -1, nullptr, 0, nullptr, utf8 ? nullptr : &lossy);
    if (n <= 0 || lossy) return false;
    ansi->assign(static_cast<std::size_t>(n), '\0');
    if (WideCharToMultiByte(CP_ACP, flags, wide, -1, ansi->data(), n, nullptr,
                            utf8 ? nullptr : &lossy) != n ||
        lossy) {
        return false;
    }
    ansi->pop_back();
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        if (!Exact(argv[i], &args[static_cast<std::size_t>(i)])) {
            std::fprintf(stderr,
                         "argument %d holds characters that the ANSI code page (%u) cannot hold\n",
                         i, GetACP());
            return 64;
        }
    }
    std::vector<char*> pointers;
    for (std::string& arg : args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    return ProgramMain(argc, pointers.data());
}
