// The program's entry point on Windows: a Unicode GUI program (-municode -mwindows). The locale
// first, so that the C library's narrow text is the user's; then the framework, which runs theApp.
#include <clocale>

#include "platform/mfc/winapp.h"

int WINAPI wWinMain(HINSTANCE /*hInstance*/, HINSTANCE /*hPrevInstance*/, PWSTR /*pCmdLine*/,
                    int /*nCmdShow*/) {
    std::setlocale(LC_ALL, "");
    return AfxWinMain(0, nullptr);
}
