/*
 * Converts the wide arguments one by one and stops with status 64 at the first that does not
 * convert exactly, so ProgramMain sees all of them or does not run.
 */
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/os/entry.h"
#include "platform/os/text_windows.h"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        // No look-alikes: "\u0100.txt" must not become "A.txt" (or, in Wine's code page 936,
        // "\u0101.txt").
        if (!os::ExactAnsi(argv[i], &args[static_cast<std::size_t>(i)])) {
            std::fprintf(stderr,
                         "argument %d holds characters that the ANSI code page (%u) cannot hold\n",
                         i, GetACP());
            return 64;
        }
    }
    std::vector<char*> pointers;
    // Taken only once args is filled, since these pointers lead into its strings.
    for (std::string& arg : args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    return ProgramMain(argc, pointers.data());
}
