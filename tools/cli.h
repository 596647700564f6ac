// zolvane-cli: the dialog's job without a window, for scripts and servers.
#pragma once

// Exit statuses other tools rely on.
enum CliStatus {
    kCliOk = 0,
    kCliNoToken = 1,
    kCliUploadFailed = 2,
    kCliBadSettings = 3,
    kCliUsage = 64,
};

int RunCli(int argc, char** argv);
