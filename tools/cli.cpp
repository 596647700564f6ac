#include "tools/cli.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os/os.h"
#include "platform/qiniu/qiniu.h"
#include "token/settings.h"
#include "token/upload_token.h"
#include "tools/progress_line.h"
#include "upload/upload_file.h"
#include "upload/upload_report.h"

namespace {

constexpr int kDefaultLot = 12345;
constexpr const char* kNoReply = "服务器无返回值";

constexpr const char* kUsage =
    "usage: zolvane-cli token [--lot ID]\n"
    "       zolvane-cli upload [--lot ID] [--form | --resumable] KEY FILE\n"
    "       zolvane-cli --help | --version\n"
    "\n"
    "token   asks the record server for an upload token for parking lot ID (default 12345)\n"
    "        and prints its reply as one line of JSON.\n"
    "upload  fetches a token, then uploads FILE to storage under the object key KEY.\n"
    "        Files up to resumable_threshold bytes (default 8 MiB) go in one form upload,\n"
    "        larger ones in 4 MiB parts, upload_threads (default 4) at a time; --form and\n"
    "        --resumable force one way. Ctrl-C stops a resumable upload; the same command\n"
    "        run again later sends only the parts still missing.\n"
    "\n"
    "Settings (record_host, client_id, param_key, upload_url, ca_file, upload_threads,\n"
    "resumable_threshold) are read from ~/.config/zolvane/zolvane.conf, the file named by\n"
    "ZOLVANE_CONFIG, and the variables ZOLVANE_RECORD_HOST, ZOLVANE_CLIENT_ID,\n"
    "ZOLVANE_PARAM_KEY, ZOLVANE_UPLOAD_URL, ZOLVANE_CA_FILE, ZOLVANE_UPLOAD_THREADS,\n"
    "ZOLVANE_RESUMABLE_THRESHOLD, in rising precedence. Records of unfinished uploads are kept\n"
    "in ~/.local/state/zolvane/uploads (or under XDG_STATE_HOME).\n"
    "\n"
    "exit status: 0 done; 1 no token came back; 2 the upload failed; 3 a setting is missing\n"
    "or malformed; 64 usage error; 130 interrupted by Ctrl-C.\n";

struct Command {
    std::string verb;
    int lot = kDefaultLot;
    UploadPath path = UploadPath::kAuto;
    std::vector<std::string> operands;
};

int Usage(const std::string& problem) {
    std::fprintf(stderr, "zolvane-cli: %s\n%s", problem.c_str(), kUsage);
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

// Returns 0 when the arguments make a command, else the exit status to leave with.
int Parse(int argc, char** argv, Command* command, bool* done) {
    *done = false;
    if (argc < 2) return Usage("a command is needed");
    std::string first = argv[1];
    if (first == "--help" || first == "-h") {
        std::fputs(kUsage, stdout);
        *done = true;
        return kCliOk;
    }
    if (first == "--version") {
        std::printf("zolvane-cli %s\n", ZOLVANE_VERSION);
        *done = true;
        return kCliOk;
    }
    if (first != "token" && first != "upload") return Usage("unknown command '" + first + "'");
    command->verb = first;
    bool optionsEnd = false;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (!optionsEnd && arg == "--") {
            optionsEnd = true;
        } else if (!optionsEnd && (arg == "--lot" || arg.rfind("--lot=", 0) == 0)) {
            const char* value = nullptr;
            if (arg == "--lot") {
                if (i + 1 >= argc) return Usage("--lot needs an ID");
                value = argv[++i];
            } else {
                value = argv[i] + std::strlen("--lot=");
            }
            if (!ParseLot(value, &command->lot)) {
                return Usage(std::string("--lot takes a 32-bit integer, not '") + value + "'");
            }
        } else if (!optionsEnd && command->verb == "upload" &&
                   (arg == "--form" || arg == "--resumable")) {
            UploadPath path = arg == "--form" ? UploadPath::kForm : UploadPath::kResumable;
            if (command->path != UploadPath::kAuto && command->path != path) {
                return Usage("--form and --resumable exclude each other");
            }
            command->path = path;
        } else if (!optionsEnd && arg.size() > 1 && arg[0] == '-') {
            return Usage("unknown option '" + arg + "'");
        } else {
            command->operands.push_back(arg);
        }
    }
    size_t wanted = command->verb == "token" ? 0 : 2;
    if (command->operands.size() != wanted) {
        return Usage(command->verb == "token" ? "token takes no operands"
                                              : "upload needs KEY and FILE");
    }
    return kCliOk;
}

bool CheckSettings() {
    Settings settings;
    std::string err;
    std::vector<std::string> warnings;
    const bool ok = LoadSettings(&settings, &err, &warnings);
    for (const std::string& warning : warnings) {
        std::fprintf(stderr, "zolvane-cli: warning: %s\n", warning.c_str());
    }
    if (!ok) std::fprintf(stderr, "zolvane-cli: %s\n", err.c_str());
    return ok;
}

// Why no token came, for whoever runs the command, then the message the dialog shows.
void PrintNoReply(const std::string& why) {
    if (!why.empty()) std::fprintf(stderr, "zolvane-cli: %s\n", why.c_str());
    std::fprintf(stderr, "%s\n", kNoReply);
}

// The token of a reply, if it holds one as a string.
bool TokenOf(const ReplyObject& reply, std::string* token) {
    auto data = reply.find("data");
    if (data == reply.end() || !data->is_object()) return false;
    auto found = data->find("token");
    if (found == data->end() || !found->is_string()) return false;
    *token = found->get<std::string>();
    return true;
}

int RunToken(const Command& command) {
    std::string why;
    ReplyObject reply = GetUploadToken(command.lot, &why);
    // Showing the reply, token included, is what this command is for.
    std::printf("%s\n",
                reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    std::fflush(stdout);
    std::string token;
    if (TokenOf(reply, &token)) return kCliOk;
    if (!reply.contains("data")) PrintNoReply(why);
    return kCliNoToken;
}

void OnProgress(void* recvr, std::int64_t sent, std::int64_t total) {
    static_cast<ProgressLine*>(recvr)->Update(sent, total);
}

// Set by the first Ctrl-C; the upload sees it within a second and stops cleanly.
std::atomic<int> g_interrupted{0};

int Interrupted() {
    std::fprintf(stderr, "interrupted; run the same command again to resume\n");
    return kCliInterrupted;
}

int RunUpload(const Command& command) {
    os::InterruptCancels interrupts(&g_interrupted);
    std::string token;
    std::string why;
    if (!TokenOf(GetUploadToken(command.lot, &why), &token)) {
        if (g_interrupted.load() != 0) return Interrupted();
        PrintNoReply(why);
        return kCliNoToken;
    }
    if (g_interrupted.load() != 0) return Interrupted();
    const char* key = command.operands[0].c_str();
    const char* file = command.operands[1].c_str();

    Qiniu_Client client{};
    Qiniu_Use_Zone_Huanan(0);
    Qiniu_Client_InitNoAuth(&client, 1024);
    Qiniu_Io_PutRet putRet{};
    ProgressLine progress(stderr);
    UploadOptions options;
    options.path = command.path;
    options.notify = OnProgress;
    options.notifyRecvr = &progress;
    options.cancel = &g_interrupted;
    Qiniu_Error error = UploadLocalFile(&client, &putRet, token.c_str(), key, file, &options);
    progress.Clear();

    int status = kCliOk;
    if (error.code == Qiniu_Err_Cancelled) {
        status = Interrupted();
    } else if (error.code == 200) {
        PrintUploadSuccess(file, key);
    } else {
        PrintUploadError(file, key);
        PrintErrorReport(&client, error);
        status = kCliUploadFailed;
    }
    Qiniu_Client_Cleanup(&client);
    return status;
}

}  // namespace

int RunCli(int argc, char** argv) {
    Command command;
    bool done = false;
    int status = Parse(argc, argv, &command, &done);
    if (status != kCliOk || done) return status;
    if (!CheckSettings()) return kCliBadSettings;
    return command.verb == "token" ? RunToken(command) : RunUpload(command);
}
