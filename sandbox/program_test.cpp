// The zolvane-sandbox program as a user runs it: a child process, its standard output, signals.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <nlohmann/json.hpp>
#include <sstream>

#include "sandbox/test_support.h"
#include "tests/run_process.h"
#include "tests/test_support.h"

namespace sandbox {
namespace {

using support::ReadAll;

// `name = value` lines of a settings text.
std::map<std::string, std::string> Settings(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::size_t eq = line.find(" = ");
        if (eq != std::string::npos && line[0] != '#')
            out[line.substr(0, eq)] = line.substr(eq + 3);
    }
    return out;
}

// A running zolvane-sandbox whose standard output is read up to its line "ready".
class Program {
public:
    explicit Program(const std::vector<std::string>& args) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        std::vector<std::string> argv_s = {ProgramPath("zolvane-sandbox")};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::close(fds[1]);
            std::vector<char*> argv;
            for (auto& a : argv_s) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        out_fd_ = fds[0];
    }
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_fd_ >= 0) ::close(out_fd_);
    }

    // Standard output up to and including "ready\n"; what there is when the bound runs out.
    std::string ReadUntilReady() { return ReadUntil("ready\n"); }

    // What standard output holds after ReadUntilReady, up to its end (within a bound): call
    // once the program has exited.
    std::string ReadToEnd() { return ReadUntil(nullptr); }

    // Sends sig and waits, within a bound, for the exit status; -1 when it did not exit.
    int Signal(int sig) {
        ::kill(pid_, sig);
        for (int i = 0; i < 2000; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            ::usleep(10000);
        }
        return -1;
    }

private:
    // Standard output until stop (null: its end) has been read, or 60 s have gone by.
    std::string ReadUntil(const char* stop) {
        std::string out;
        for (int waited = 0;
             waited < 60000 && (stop == nullptr || out.find(stop) == std::string::npos);) {
            pollfd p{out_fd_, POLLIN, 0};
            int n = ::poll(&p, 1, 100);
            waited += 100;
            if (n <= 0) continue;
            char buf[4096];
            ssize_t got = ::read(out_fd_, buf, sizeof buf);
            if (got <= 0) break;
            out.append(buf, static_cast<std::size_t>(got));
        }
        return out;
    }

    pid_t pid_ = -1;
    int out_fd_ = -1;
};

TEST(Program, ServesPrintsNoSecretAndStopsOnSignal) {
    zolvane_test::TempDir temp;
    const std::string dir = (temp.path() / "data").string();
    for (int sig : {SIGTERM, SIGINT}) {
        Program program({"--data-dir", dir, "--record-fault", "status=500,times=1,body=oops"});
        const std::string out = program.ReadUntilReady();
        ASSERT_NE(out.find("\nready\n"), std::string::npos) << out;

        std::map<std::string, std::string> printed = Settings(out);
        const std::string config_line = "ZOLVANE_CONFIG=";
        std::size_t at = out.find(config_line);
        ASSERT_NE(at, std::string::npos) << out;
        const std::string config_path =
            out.substr(at + config_line.size(), out.find('\n', at) - at - config_line.size());
        std::map<std::string, std::string> config = Settings(ReadAll(config_path));
        for (const char* name : {"record_host", "client_id", "upload_url", "ca_file"}) {
            EXPECT_EQ(printed[name], config[name]) << name;
            EXPECT_FALSE(config[name].empty()) << name;
        }
        ASSERT_EQ(config["param_key"].size(), 16u);
        EXPECT_EQ(out.find(config["param_key"]), std::string::npos) << "parameter key printed";
        EXPECT_EQ(out.find("param_key"), std::string::npos);
        std::string secret =
            Settings(ReadAll(std::filesystem::path(dir) / "secrets"))["secret_key"];
        ASSERT_FALSE(secret.empty());
        EXPECT_EQ(out.find(secret), std::string::npos) << "storage secret key printed";

        // The fault given on the command line is in force, then the real answer.
        int port = std::stoi(config["record_host"].substr(config["record_host"].find(':') + 1));
        auto client = support::Client(port, config["ca_file"]);
        const std::string target =
            "/record/api/upload-file/getUploadToken?uuid=" + config["client_id"] +
            "&params=" + support::EncryptedParams(config["param_key"], R"({"parkingLotId":1})") +
            "&random=000000";
        auto res = client->Post(target.c_str(), "", "text/plain");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 500);
        EXPECT_EQ(res->body, "oops");
        res = client->Post(target.c_str(), "", "text/plain");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);

        EXPECT_EQ(program.Signal(sig), 0) << "signal " << sig;
        EXPECT_EQ(program.ReadToEnd(), "storage_peak_in_flight = 0\n") << "no storage request";
    }
}

TEST(Program, GetWritesTheObjectsBytes) {
    zolvane_test::TempDir temp;
    const std::string dir = (temp.path() / "data").string();
    const std::string content("object\0bytes\xff", 13);
    {
        Program program({"--data-dir", dir});
        const std::string out = program.ReadUntilReady();
        std::map<std::string, std::string> config = Settings(out);
        ASSERT_FALSE(config["ca_file"].empty()) << out;
        std::map<std::string, std::string> all =
            Settings(ReadAll(std::filesystem::path(dir) / "client.conf"));
        int record_port = std::stoi(all["record_host"].substr(all["record_host"].find(':') + 1));
        int storage_port = std::stoi(all["upload_url"].substr(all["upload_url"].rfind(':') + 1));
        auto record = support::Client(record_port, all["ca_file"]);
        auto reply = record->Post(
            ("/record/api/upload-file/getUploadToken?uuid=" + all["client_id"] + "&params=" +
             support::EncryptedParams(all["param_key"], R"({"parkingLotId":1})") + "&random=000000")
                .c_str(),
            "", "text/plain");
        ASSERT_TRUE(reply);
        const std::string token = nlohmann::json::parse(reply->body)["data"]["token"];
        auto res = support::Client(storage_port, all["ca_file"])
                       ->Post("/", httplib::MultipartFormDataItems{
                                       {"token", token, "", ""},
                                       {"key", "-odd key", "", ""},
                                       {"file", content, "f", "application/octet-stream"}});
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
        EXPECT_EQ(program.Signal(SIGTERM), 0);
        EXPECT_EQ(program.ReadToEnd(), "storage_peak_in_flight = 1\n");
    }
    ProcessResult got =
        RunProcess(ProgramPath("zolvane-sandbox"), {"get", "--data-dir", dir, "--", "-odd key"});
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, content);

    ProcessResult none =
        RunProcess(ProgramPath("zolvane-sandbox"), {"get", "--data-dir", dir, "x"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
}

TEST(Program, HelpVersionAndUsageErrors) {
    ProcessResult help = RunProcess(ProgramPath("zolvane-sandbox"), {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--record-fault"), std::string::npos);
    EXPECT_NE(help.out.find("--storage-fault"), std::string::npos);
    ProcessResult version = RunProcess(ProgramPath("zolvane-sandbox"), {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("zolvane-sandbox ") + ZOLVANE_VERSION + "\n");

    const std::vector<std::vector<std::string>> wrong = {
        {"--bogus"},
        {"--record-port"},
        {"--record-port", "70000"},
        {"--record-fault", "explode"},
        {"--storage-fault", "status=abc"},
        {"--storage-fault", "part=0"},
        {"--upload-lifetime"},
        {"--upload-lifetime", "0"},
        {"--upload-lifetime", "1x"},
        {"--upload-lifetime", "-1"},
        {"--upload-lifetime", "315360001"},
        {"--upload-lifetime", "9223372036854775807"},
        {"--upload-lifetime", "9223372036854775808"},
        {"--token-lifetime"},
        {"get"},
        {"get", "a", "b"},
        {"--data-dir"},
    };
    for (const auto& args : wrong) {
        ProcessResult r = RunProcess(ProgramPath("zolvane-sandbox"), args);
        EXPECT_EQ(r.status, 64) << args[0];
        EXPECT_FALSE(r.err.empty()) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
    }
}

// --token-lifetime: 1 s to ten years, else usage; the tokens the program issues have it.
TEST(Program, TokenLifetimeFlag) {
    zolvane_test::TempDir temp;
    const std::string dir = (temp.path() / "data").string();
    const struct {
        const char* value;
        std::int64_t lifetime;  // 0: refused
    } cases[] = {
        {"0", 0}, {"-1", 0}, {"1", 1}, {"315360000", kMaxTokenLifetime}, {"315360001", 0}, {"x", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const std::vector<std::string> args = {"--data-dir", dir, "--token-lifetime", c.value};
        if (c.lifetime == 0) {
            ProcessResult r = RunProcess(ProgramPath("zolvane-sandbox"), args);
            EXPECT_EQ(r.status, 64);
            EXPECT_NE(r.err.find("--token-lifetime"), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
            continue;
        }
        Program program(args);
        const std::string out = program.ReadUntilReady();
        ASSERT_NE(out.find("\nready\n"), std::string::npos) << out;
        std::map<std::string, std::string> config =
            Settings(ReadAll(std::filesystem::path(dir) / "client.conf"));
        const int port =
            std::stoi(config["record_host"].substr(config["record_host"].find(':') + 1));
        const std::int64_t before = std::time(nullptr);
        const std::int64_t deadline = support::TokenDeadline(support::RecordToken(
            port, config["ca_file"], config["client_id"], config["param_key"]));
        EXPECT_GE(deadline, before + c.lifetime);
        EXPECT_LE(deadline, std::time(nullptr) + c.lifetime);
        EXPECT_EQ(program.Signal(SIGTERM), 0);
    }
}

}  // namespace
}  // namespace sandbox
