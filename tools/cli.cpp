#include "tools/cli.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/os.h"
#include "settings/setting_table.h"
#include "settings/settings.h"
#include "token/upload_token.h"
#include "tools/progress_line.h"
#include "tools/usage.h"
#include "upload/upload_job.h"
#include "upload/upload_report.h"

namespace {

constexpr const char* kNoReply = "服务器无返回值";

struct Command {
    std::string verb;
    int lot = kDefaultParkingLot;
    UploadPath path = UploadPath::kAuto;
    std::optional<std::int64_t> rateLimit;  // --limit-rate, over the setting
    std::vector<std::string> operands;
};

// Every line goes out through the system's seam, which writes it as the reader of the stream
// reads it (a Windows console takes wide text; a file or pipe the ANSI code page).
void Say(std::FILE* stream, const std::string& text) { os::WriteText(stream, text); }

int UsageError(const std::string& problem) {
    Say(stderr, "zolvane-cli: " + problem + "\n" + Usage());
    return kCliUsage;
}

bool ParseLot(const char* text, int* lot) {
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < INT_MIN || value > INT_MAX) {
        return false;
    }
    *lot = static_cast<int>(value);
    return true;
}

// A malformed --limit-rate is a malformed setting given on the command line: the setting's exit
// status, its name and its form in the same words (and, as for a setting, not the value).
int BadRateLimit() {
    const SettingRow* row = FindSetting("upload_rate_limit");
    Say(stderr, std::string("zolvane-cli: --limit-rate (in place of the setting ") + row->name +
                    ") is malformed: expected " + row->expected + "\n");
    return kCliBadSettings;
}

// Returns 0 when the arguments make a command, else the exit status to leave with.
int Parse(int argc, char** argv, Command* command, bool* done) {
    *done = false;
    if (argc < 2) return UsageError("a command is needed");
    std::string first = argv[1];
    if (first == "--help" || first == "-h") {
        Say(stdout, Usage());
        *done = true;
        return kCliOk;
    }
    if (first == "--version") {
        Say(stdout, std::string("zolvane-cli ") + ZOLVANE_VERSION + "\n");
        *done = true;
        return kCliOk;
    }
    if (first != "token" && first != "upload") return UsageError("unknown command '" + first + "'");
    command->verb = first;
    bool optionsEnd = false;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (!optionsEnd && arg == "--") {
            optionsEnd = true;
        } else if (!optionsEnd && (arg == "--lot" || arg.rfind("--lot=", 0) == 0)) {
            const char* value = nullptr;
            if (arg == "--lot") {
                if (i + 1 >= argc) return UsageError("--lot needs an ID");
                value = argv[++i];
            } else {
                value = argv[i] + std::strlen("--lot=");
            }
            if (!ParseLot(value, &command->lot)) {
                return UsageError(std::string("--lot takes a 32-bit integer, not '") + value + "'");
            }
        } else if (!optionsEnd && command->verb == "upload" &&
                   (arg == "--form" || arg == "--resumable")) {
            UploadPath path = arg == "--form" ? UploadPath::kForm : UploadPath::kResumable;
            if (command->path != UploadPath::kAuto && command->path != path) {
                return UsageError("--form and --resumable exclude each other");
            }
            command->path = path;
        } else if (!optionsEnd && command->verb == "upload" &&
                   (arg == "--limit-rate" || arg.rfind("--limit-rate=", 0) == 0)) {
            const char* value = nullptr;
            if (arg == "--limit-rate") {
                if (i + 1 >= argc) return UsageError("--limit-rate needs a RATE");
                value = argv[++i];
            } else {
                value = argv[i] + std::strlen("--limit-rate=");
            }
            // Nothing given is no rate: taken as 0 it would lift a configured cap unseen.
            if (TrimBlanks(value).empty()) return UsageError("--limit-rate needs a RATE");
            std::int64_t rate = 0;
            if (!ParseByteRate(value, &rate)) return BadRateLimit();
            command->rateLimit = rate;
        } else if (!optionsEnd && arg.size() > 1 && arg[0] == '-') {
            return UsageError("unknown option '" + arg + "'");
        } else {
            command->operands.push_back(arg);
        }
    }
    size_t wanted = command->verb == "token" ? 0 : 2;
    if (command->operands.size() != wanted) {
        return UsageError(command->verb == "token" ? "token takes no operands"
                                              : "upload needs KEY and FILE");
    }
    return kCliOk;
}

void PrintWarning(const std::string& warning) {
    Say(stderr, "zolvane-cli: warning: " + warning + "\n");
}

// Why no token came, for whoever runs the command, then the message the dialog shows.
void PrintNoReply(const std::string& why) {
    if (!why.empty()) Say(stderr, "zolvane-cli: " + why + "\n");
    Say(stderr, std::string(kNoReply) + "\n");
}

int RunToken(const Command& command) {
    Settings settings;
    std::string why;
    std::vector<std::string> warnings;
    const bool read = LoadSettings(&settings, &why, &warnings);
    for (const std::string& warning : warnings) PrintWarning(warning);
    if (!read) {
        Say(stderr, "zolvane-cli: " + why + "\n");
        return kCliBadSettings;
    }
    ReplyObject reply = GetUploadToken(settings, command.lot, &why);
    // Showing the reply, token included, is what this command is for.
    Say(stdout, reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    std::string token;
    if (TokenOf(reply, &token)) return kCliOk;
    if (!reply.contains("data")) PrintNoReply(why);
    return kCliNoToken;
}

// The progress line, and the settings' warnings as the upload reads them. The line starts with
// the transfer, so that its speed does not count the wait for the token.
class CliObserver : public UploadObserver {
public:
    void OnWarning(const std::string& warning) override { PrintWarning(warning); }
    void OnTransferStart() override { progress_.emplace(stderr); }
    void OnCheckProgress(std::int64_t checked, std::int64_t total) override {
        if (progress_) progress_->UpdateCheck(checked, total);
    }
    void OnProgress(std::int64_t sent, std::int64_t total) override {
        if (progress_) progress_->Update(sent, total);
    }
    void Clear() {
        if (progress_) progress_->Clear();
    }

private:
    std::optional<ProgressLine> progress_;
};

// Set by the first Ctrl-C; the upload sees it within a second and stops cleanly.
std::atomic<int> g_interrupted{0};

int Interrupted() {
    Say(stderr, "interrupted; run the same command again to resume\n");
    return kCliInterrupted;
}

int RunUpload(const Command& command) {
    os::InterruptCancels interrupts(&g_interrupted);
    const std::string& key = command.operands[0];
    const std::string& file = command.operands[1];
    UploadJob job;
    job.key.text = key;
    job.localFile.text = file;
    job.lot = command.lot;
    job.path = command.path;
    job.rateLimit = command.rateLimit;
    Uploader uploader;
    CliObserver observer;
    const UploadResult result = uploader.Run(job, &observer, &g_interrupted);
    observer.Clear();

    switch (result.outcome) {
        case UploadResult::Outcome::kBadSettings:
            Say(stderr, "zolvane-cli: " + result.why + "\n");
            return kCliBadSettings;
        case UploadResult::Outcome::kNoToken:
            if (g_interrupted.load() != 0) return Interrupted();
            PrintNoReply(result.why);
            return kCliNoToken;
        case UploadResult::Outcome::kCancelledEarly:
            return Interrupted();
        case UploadResult::Outcome::kUploaded:
            break;
    }
    if (result.CancelledInTransfer()) return Interrupted();
    if (result.Succeeded()) {
        PrintUploadSuccess(file.c_str(), key.c_str());
        return kCliOk;
    }
    PrintUploadError(file.c_str(), key.c_str());
    PrintErrorReport(result);
    return kCliUploadFailed;
}

}  // namespace

int RunCli(int argc, char** argv) {
    Command command;
    bool done = false;
    int status = Parse(argc, argv, &command, &done);
    if (status != kCliOk || done) return status;
    return command.verb == "token" ? RunToken(command) : RunUpload(command);
}
