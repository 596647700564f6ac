#include "tools/cli.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/os.h"
#include "settings/setting_table.h"
#include "settings/settings.h"
#include "token/upload_token.h"
#include "tools/progress_line.h"
#include "tools/usage.h"
#include "upload/batch_job.h"
#include "upload/terminal_text.h"
#include "upload/upload_job.h"
#include "upload/upload_report.h"

namespace {

constexpr const char* kNoReply = "服务器无返回值";

struct Command {
    std::string verb;
    int lot = kDefaultParkingLot;
    UploadPath path = UploadPath::kAuto;
    std::optional<std::int64_t> rateLimit;  // --limit-rate, over the setting
    // The many-files form: --prefix given, every operand a file or folder.
    std::optional<std::string> prefix;
    std::optional<std::int64_t> jobs;  // --jobs, over the setting
    bool all = false;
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

// A malformed --limit-rate or --jobs is a malformed setting given on the command line: the
// setting's exit status, its name and its form in the same words (and, as for a setting, not the
// value).
int BadSettingOption(const char* option, const char* setting) {
    const SettingRow* row = FindSetting(setting);
    Say(stderr, std::string("zolvane-cli: ") + option + " (in place of the setting " + row->name +
                    ") is malformed: expected " + row->expected + "\n");
    return kCliBadSettings;
}

// The value of an option given as "--name VALUE" or "--name=VALUE"; null when none follows.
const char* OptionValue(int argc, char** argv, int* i, const std::string& name) {
    const std::string arg = argv[*i];
    if (arg == name) return *i + 1 < argc ? argv[++*i] : nullptr;
    return argv[*i] + name.size() + 1;
}

bool IsOption(const std::string& arg, const std::string& name) {
    return arg == name || arg.rfind(name + "=", 0) == 0;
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
        } else if (!optionsEnd && IsOption(arg, "--lot")) {
            const char* value = OptionValue(argc, argv, &i, "--lot");
            if (value == nullptr) return UsageError("--lot needs an ID");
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
        } else if (!optionsEnd && command->verb == "upload" && IsOption(arg, "--limit-rate")) {
            const char* value = OptionValue(argc, argv, &i, "--limit-rate");
            // Nothing given is no rate: taken as 0 it would lift a configured cap unseen.
            if (value == nullptr || TrimBlanks(value).empty()) {
                return UsageError("--limit-rate needs a RATE");
            }
            std::int64_t rate = 0;
            if (!ParseByteRate(value, &rate)) {
                return BadSettingOption("--limit-rate", "upload_rate_limit");
            }
            command->rateLimit = rate;
        } else if (!optionsEnd && command->verb == "upload" && IsOption(arg, "--prefix")) {
            const char* value = OptionValue(argc, argv, &i, "--prefix");
            if (value == nullptr) return UsageError("--prefix needs a PREFIX (it may be empty)");
            command->prefix = value;
        } else if (!optionsEnd && command->verb == "upload" && IsOption(arg, "--jobs")) {
            const char* value = OptionValue(argc, argv, &i, "--jobs");
            if (value == nullptr || TrimBlanks(value).empty()) return UsageError("--jobs needs N");
            const SettingRow* row = FindSetting("upload_jobs");
            Settings scratch;
            if (!row->parse(*row, TrimBlanks(value), &scratch)) {
                return BadSettingOption("--jobs", "upload_jobs");
            }
            command->jobs = scratch.upload_jobs;
        } else if (!optionsEnd && command->verb == "upload" && arg == "--all") {
            command->all = true;
        } else if (!optionsEnd && arg.size() > 1 && arg[0] == '-') {
            return UsageError("unknown option '" + arg + "'");
        } else {
            command->operands.push_back(arg);
        }
    }
    if (command->verb == "upload" && command->prefix) {
        if (command->operands.empty()) return UsageError("upload --prefix needs a file or folder");
        return kCliOk;
    }
    if (command->jobs || command->all) return UsageError("--jobs and --all go with --prefix");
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

// The many-files form's lines: each stored file's report line on standard output as for one
// file, each failure's with its reason on standard error, and the progress line drawn over.
class BatchLines : public BatchObserver {
public:
    void OnWarning(const std::string& warning) override {
        progress_.Clear();
        PrintWarning(warning);
    }
    void OnPassedOver(const std::string& path, const std::string& what) override {
        progress_.Clear();
        Say(stderr, "zolvane-cli: skipped ");
        os::WriteText(stderr, EscapeControls(path), os::TextForm::kAnsi);
        Say(stderr, ": " + what + "\n");
    }
    void OnStored(const BatchFile& file) override {
        progress_.Clear();
        PrintUploadSuccess(file.path.c_str(), file.key.c_str());
    }
    void OnFailed(const BatchFile& file, const UploadResult& result) override {
        progress_.Clear();
        PrintUploadError(file.path.c_str(), file.key.c_str());
        Say(stderr, "zolvane-cli: failed: ");
        os::WriteText(stderr, EscapeControls(file.path), os::TextForm::kAnsi);
        Say(stderr, " to ");
        os::WriteText(stderr, EscapeControls(file.key), os::TextForm::kAnsi);
        Say(stderr, ": " + EscapeControls(result.message) + " (code " +
                        std::to_string(result.code) + ")\n");
    }
    void OnProgress(const BatchTally& tally) override { progress_.UpdateFiles(tally); }
    void Clear() { progress_.Clear(); }

private:
    ProgressLine progress_{stderr};
};

int RunMany(const Command& command) {
    os::InterruptCancels interrupts(&g_interrupted);
    BatchJob job;
    job.operands = command.operands;
    job.prefix = *command.prefix;
    job.lot = command.lot;
    job.path = command.path;
    job.rateLimit = command.rateLimit;
    job.jobs = command.jobs;
    job.all = command.all;
    BatchLines lines;
    const BatchResult result = RunBatch(job, &lines, &g_interrupted);
    lines.Clear();
    switch (result.outcome) {
        case BatchResult::Outcome::kBadSettings:
            Say(stderr, "zolvane-cli: " + result.why + "\n");
            return kCliBadSettings;
        case BatchResult::Outcome::kCannotStart:
            Say(stderr, "zolvane-cli: " + result.why + "\n");
            return kCliUploadFailed;
        case BatchResult::Outcome::kNoToken:
            if (g_interrupted.load() != 0) return Interrupted();
            PrintNoReply(result.why);
            return kCliNoToken;
        case BatchResult::Outcome::kRan:
            break;
    }
    const BatchTally& t = result.tally;
    std::string summary = "stored " + std::to_string(t.stored) +
                          (t.stored == 1 ? " file (" : " files (") + Mebibytes(t.storedBytes) +
                          "), skipped " + std::to_string(t.skipped + t.passedOver);
    if (t.passedOver > 0) {
        summary += " (" + std::to_string(t.skipped) + " stored before, " +
                   std::to_string(t.passedOver) + " not regular files)";
    }
    summary += ", failed " + std::to_string(t.failed) + "\n";
    Say(stdout, summary);
    if (result.cancelled) return Interrupted();
    return t.failed > 0 ? kCliUploadFailed : kCliOk;
}

}  // namespace

int RunCli(int argc, char** argv) {
    Command command;
    bool done = false;
    int status = Parse(argc, argv, &command, &done);
    if (status != kCliOk || done) return status;
    if (command.verb == "token") return RunToken(command);
    return command.prefix ? RunMany(command) : RunUpload(command);
}
