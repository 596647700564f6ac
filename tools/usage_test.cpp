#include "tools/usage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Where settings come from: first the machine's, where the system has them: the registry key on
// Windows, the file on POSIX.
#ifdef _WIN32
// The folders are Windows' own, named by the variables Windows sets.
const char* const kSources =
    "Settings (record_host, client_id, param_key, upload_url, ca_file, upload_threads,\n"
    "resumable_threshold, upload_rate_limit, upload_jobs) are read from HKLM\\SOFTWARE\\Zolvane\n"
    "(machine-wide; skipped unless only the administrators can change it),\n"
    "%APPDATA%\\zolvane\\zolvane.conf, the file named by ZOLVANE_CONFIG, and the variables\n"
    "ZOLVANE_RECORD_HOST, ZOLVANE_CLIENT_ID, ZOLVANE_PARAM_KEY, ZOLVANE_UPLOAD_URL,\n"
    "ZOLVANE_CA_FILE, ZOLVANE_UPLOAD_THREADS, ZOLVANE_RESUMABLE_THRESHOLD,\n"
    "ZOLVANE_UPLOAD_RATE_LIMIT, ZOLVANE_UPLOAD_JOBS, in rising precedence. Records of\n"
    "unfinished uploads are kept in %LOCALAPPDATA%\\zolvane\\uploads, the ledger of files stored\n"
    "in %LOCALAPPDATA%\\zolvane\\ledger.\n";
#else
const char* const kSources =
    "Settings (record_host, client_id, param_key, upload_url, ca_file, upload_threads,\n"
    "resumable_threshold, upload_rate_limit, upload_jobs) are read from\n"
    "/etc/zolvane/zolvane.conf (machine-wide; skipped unless only root can change it),\n"
    "~/.config/zolvane/zolvane.conf, the file named by ZOLVANE_CONFIG, and the variables\n"
    "ZOLVANE_RECORD_HOST, ZOLVANE_CLIENT_ID, ZOLVANE_PARAM_KEY, ZOLVANE_UPLOAD_URL,\n"
    "ZOLVANE_CA_FILE, ZOLVANE_UPLOAD_THREADS, ZOLVANE_RESUMABLE_THRESHOLD,\n"
    "ZOLVANE_UPLOAD_RATE_LIMIT, ZOLVANE_UPLOAD_JOBS, in rising precedence. Records of\n"
    "unfinished uploads are kept in ~/.local/state/zolvane/uploads, the ledger of files stored\n"
    "in ~/.local/state/zolvane/ledger (or under XDG_STATE_HOME).\n";
#endif

// Other tools read this text; built from the settings' table, it must still come out as it
// always has.
TEST(UsageTest, IsTheTextOtherToolsKnow) {
    EXPECT_EQ(Usage(),
              "usage: zolvane-cli token [--lot ID]\n"
              "       zolvane-cli upload [--lot ID] [--form | --resumable] [--limit-rate RATE] KEY FILE\n"
              "       zolvane-cli upload [--lot ID] [--form | --resumable] [--limit-rate RATE] [--jobs N]\n"
              "                          [--all] --prefix PREFIX PATH...\n"
              "       zolvane-cli --help | --version\n"
              "\n"
              "token   asks the record server for an upload token for parking lot ID (default 12345)\n"
              "        and prints its reply as one line of JSON.\n"
              "upload  fetches a token, then uploads FILE to storage under the object key KEY.\n"
              "        Files up to resumable_threshold bytes (default 8 MiB) go in one form upload,\n"
              "        larger ones in 4 MiB parts, upload_threads (default 4) at a time; --form and\n"
              "        --resumable force one way. Ctrl-C stops a resumable upload; the same command\n"
              "        run again later sends only the parts still missing. --limit-rate caps the whole\n"
              "        upload, every part in flight together, at RATE bytes per second (K and M for\n"
              "        KiB and MiB; 0: no cap) in place of the upload_rate_limit setting.\n"
              "        With --prefix, each PATH is a file, stored under PREFIX plus its name, or a\n"
              "        folder, whose regular files are stored under PREFIX plus their names below it\n"
              "        ('/' between names; links, devices, FIFOs and sockets are skipped). One token\n"
              "        serves them all; --jobs files go at once (upload_jobs, default 4), never more\n"
              "        than upload_threads connections in all, --limit-rate capping them together.\n"
              "        Files stored before with the same size and time are skipped (--all: sent\n"
              "        again); a run stopped by Ctrl-C goes on where it stopped.\n"
              "\n" + std::string(kSources) +
                  "\n"
                  "exit status: 0 done; 1 no token came back; 2 the upload failed; 3 a setting is missing\n"
                  "or malformed; 64 usage error; 130 interrupted by Ctrl-C.\n");
}

TEST(WrapTextTest, BreaksAtSpacesWithinTheWidth) {
    const struct {
        const char* text;
        std::size_t width;
        const char* wrapped;
    } cases[] = {
        {"", 10, ""},
        {"one", 10, "one\n"},
        {"one two three", 7, "one two\nthree\n"},
        {"one two three", 6, "one\ntwo\nthree\n"},
        {"exactly ten", 11, "exactly ten\n"},
        {"a longerthanwidth b", 5, "a\nlongerthanwidth\nb\n"},
        {"double  space", 20, "double space\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WrapText(c.text, c.width), c.wrapped) << c.text << " " << c.width;
    }
}

}  // namespace
