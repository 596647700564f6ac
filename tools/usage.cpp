#include "tools/usage.h"

#include "platform/os/os.h"
#include "settings/setting_table.h"
#include "token/upload_token.h"

namespace {

// The widest line of the usage text.
constexpr std::size_t kWidth = 89;

std::string SettingsParagraph() {
    std::string names;
    std::string variables;
    for (const SettingRow& row : SettingRows()) {
        names += (names.empty() ? "" : ", ") + std::string(row.name);
        variables += (variables.empty() ? "" : ", ") + std::string(row.variable);
    }
    // The machine's key or file, where the system has one, comes first: the lowest in
    // precedence. The folders are named as the system seam finds them, so the help names what is
    // read.
    const std::string key = os::SystemSettingsKey();
    const std::string system = os::SystemConfigFile();
    const os::FolderName config = os::UserConfigDirName();
    const os::FolderName state = os::UserStateDirName();
    return WrapText(
        "Settings (" + names + ") are read from " +
            (key.empty() ? std::string()
                         : key + " (machine-wide; skipped unless only the administrators can "
                                 "change it), ") +
            (system.empty() ? std::string()
                            : system + " (machine-wide; skipped unless only root can "
                                       "change it), ") +
            os::JoinPath(config.path, "zolvane.conf") +
            ", the file named by ZOLVANE_CONFIG, and the variables " + variables +
            ", in rising precedence. Records of unfinished uploads are kept in " +
            os::JoinPath(state.path, "uploads") + ", the ledger of files stored in " +
            os::JoinPath(state.path, "ledger") +
            (state.movedBy.empty() ? std::string() : " (or under " + state.movedBy + ")") + ".",
        kWidth);
}

}  // namespace

std::string WrapText(std::string_view text, std::size_t width) {
    std::string out;
    std::size_t lineLength = 0;
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
        if (word.empty()) continue;
        if (lineLength > 0 && lineLength + 1 + word.size() > width) {
            out += '\n';
            lineLength = 0;
        }
        if (lineLength > 0) {
            out += ' ';
            ++lineLength;
        }
        out += word;
        lineLength += word.size();
    }
    if (!out.empty()) out += '\n';
    return out;
}

std::string Usage() {
    return "usage: zolvane-cli token [--lot ID]\n"
           "       zolvane-cli upload [--lot ID] [--form | --resumable] [--limit-rate RATE] KEY "
           "FILE\n"
           "       zolvane-cli upload [--lot ID] [--form | --resumable] [--limit-rate RATE] [--jobs N]\n"
           "                          [--all] --prefix PREFIX PATH...\n"
           "       zolvane-cli --help | --version\n"
           "\n"
           "token   asks the record server for an upload token for parking lot ID (default " +
           std::to_string(kDefaultParkingLot) +
           ")\n"
           "        and prints its reply as one line of JSON.\n"
           "upload  fetches a token, then uploads FILE to storage under the object key KEY.\n"
           "        Files up to resumable_threshold bytes (default 8 MiB) go in one form upload,\n"
           "        larger ones in 4 MiB parts, upload_threads (default 4) at a time; --form and\n"
           "        --resumable force one way. Ctrl-C stops a resumable upload; the same command\n"
           "        run again later sends only the parts still missing. --limit-rate caps the "
           "whole\n"
           "        upload, every part in flight together, at RATE bytes per second (K and M for\n"
           "        KiB and MiB; 0: no cap) in place of the upload_rate_limit setting.\n"
           "        With --prefix, each PATH is a file, stored under PREFIX plus its name, or a\n"
           "        folder, whose regular files are stored under PREFIX plus their names below it\n"
           "        ('/' between names; links, devices, FIFOs and sockets are skipped). One token\n"
           "        serves them all; --jobs files go at once (upload_jobs, default 4), never more\n"
           "        than upload_threads connections in all, --limit-rate capping them together.\n"
           "        Files stored before with the same size and time are skipped (--all: sent\n"
           "        again); a run stopped by Ctrl-C goes on where it stopped.\n"
           "\n" +
           SettingsParagraph() +
           "\n"
           "exit status: 0 done; 1 no token came back; 2 the upload failed; 3 a setting is "
           "missing\n"
           "or malformed; 64 usage error; 130 interrupted by Ctrl-C.\n";
}
