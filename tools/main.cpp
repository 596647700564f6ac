#include <clocale>

#include "platform/os/entry.h"
#include "tools/cli.h"

int ProgramMain(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    return RunCli(argc, argv);
}
