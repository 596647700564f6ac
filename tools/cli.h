// zolvane-cli: the dialog's job without a window, for scripts and servers.
#pragma once

// Exit statuses other tools rely on.
enum CliStatus {
    kCliOk = 0,
    kCliNoToken = 1,
    kCliUploadFailed = 2,
    kCliBadSettings = 3,
    kCliUsage = 64,
    kCliInterrupted = 130,  // 128 + SIGINT, as a shell reports a program Ctrl-C ended
};

int RunCli(int argc, char** argv);
