// A test-only Windows program: runs a command in a console of its own and writes what the
// console shows, as the console holds it (wide characters), to a file in UTF-8.
//   console_screen.exe OUTPUT PROGRAM [ARGUMENT...]
// Exit status: the command's, or 125 when the console or the command could not be had. The
// command gets the console as its standard streams, as a program started in cmd does; its
// output reaches the file only through the console, so what the file holds is what a user reads.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The command line of the arguments from the first on, quoted as the C runtime splits them.
std::wstring CommandLine(int argc, wchar_t** argv, int first) {
    std::wstring line;
    for (int i = first; i < argc; ++i) {
        if (!line.empty()) line += L' ';
        line += L'"';
        for (const wchar_t* at = argv[i]; *at != L'\0'; ++at) {
            if (*at == L'"') line += L'\\';
            line += *at;
        }
        line += L'"';
    }
    return line;
}

std::string Utf8(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                          nullptr, nullptr);
    return out;
}

// The screen buffer's rows, trailing blanks cut, empty rows at the end dropped.
std::wstring Screen(HANDLE console) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!::GetConsoleScreenBufferInfo(console, &info)) return {};
    const SHORT width = info.dwSize.X;
    std::wstring screen;
    std::vector<wchar_t> row(static_cast<std::size_t>(width));
    for (SHORT y = 0; y < info.dwSize.Y; ++y) {
        DWORD read = 0;
        if (!::ReadConsoleOutputCharacterW(console, row.data(), static_cast<DWORD>(width),
                                           COORD{0, y}, &read)) {
            break;
        }
        std::wstring line(row.data(), read);
        line.erase(line.find_last_not_of(L' ') + 1);
        screen += line + L'\n';
    }
    screen.erase(screen.find_last_not_of(L'\n') + 1);
    return screen + L'\n';
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: console_screen OUTPUT PROGRAM [ARGUMENT...]\n");
        return 125;
    }
    // A console of our own, which the command shares: it is still there to be read when the
    // command has ended.
    ::FreeConsole();
    if (!::AllocConsole()) {
        std::fprintf(stderr, "console_screen: no console (error %lu)\n", ::GetLastError());
        return 125;
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE output = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                  nullptr);
    HANDLE input = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                 nullptr);
    if (output == INVALID_HANDLE_VALUE || input == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "console_screen: the console cannot be opened\n");
        return 125;
    }
    // Wide enough that no line of the command wraps: a wrapped line would read as two.
    ::SetConsoleScreenBufferSize(output, COORD{400, 500});
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process{};
    std::wstring line = CommandLine(argc, argv, 2);
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &startup, &process)) {
        std::fprintf(stderr, "console_screen: the command cannot start (error %lu)\n",
                     ::GetLastError());
        return 125;
    }
    ::WaitForSingleObject(process.hProcess, 5 * 60 * 1000);
    DWORD status = 125;
    ::GetExitCodeProcess(process.hProcess, &status);
    const std::string screen = Utf8(Screen(output));
    std::FILE* file = ::_wfopen(argv[1], L"wb");
    if (file == nullptr) return 125;
    std::fwrite(screen.data(), 1, screen.size(), file);
    std::fclose(file);
    return static_cast<int>(status);
}
