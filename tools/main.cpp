#include <clocale>

#include "tools/cli.h"

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    return RunCli(argc, argv);
}
