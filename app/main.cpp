// The program's entry point: the locale first, so that the ANSI code page is the user's; then
// the framework, which runs theApp.
#include <clocale>
#include <cstdio>
#include <cstring>

#include "platform/mfc/winapp.h"

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("Zolvane %s\n", ZOLVANE_VERSION);
        return 0;
    }
    return AfxWinMain(argc, argv);
}
