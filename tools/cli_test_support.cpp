/*
 * Starts zolvane-cli as a child process, steers it while it runs, and returns its exit status and
 * output. One path sends both output streams to files, polls a condition, then signals the child
 * or runs a callback before reaping it. The other gives the child a pseudo-terminal as standard
 * error and drains it from a thread. The remaining code reads the upload records under a state
 * directory, which lets a caller wait until a given number of parts has been stored.
 */
#include "tools/cli_test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

extern "C" char** environ;

namespace cli_test {

namespace fs = std::filesystem;

// A file that cannot be opened yields an empty string, the same as an empty file. Binary mode
// keeps the bytes unchanged.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

// Runs zolvane-cli with args, its output in files in dir; once ready() holds (checked every
// 20 ms, for at most 30 s) calls act with its process id, then waits for its end.
ProcessResult RunActing(const std::vector<std::string>& args, const fs::path& dir,
                        const std::function<bool()>& ready, const std::function<void(pid_t)>& act) {
    ProcessResult result;
    const std::string program = ProgramPath("zolvane-cli");
    const fs::path out = dir / "cli.out";
    const fs::path err = dir / "cli.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv holds pointers into the strings of all, so all must not change from here until the
    // spawn.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The wait does not notice a child that ends early, and act is called even when the time runs
    // out. The child is not reaped until waitpid below, so its process id cannot pass to another
    // process before act uses it.
    while (!ready() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    act(pid);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit status and gives -1.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.out = ReadAll(out);
    result.err = ReadAll(err);
    return result;
}

}  // namespace

ProcessResult CliInterrupted(const std::vector<std::string>& args, const fs::path& dir,
                             const std::function<bool()>& ready) {
    // The signal goes to this one process, not to a process group as Ctrl-C on a terminal would.
    return RunActing(args, dir, ready, [](pid_t pid) { kill(pid, SIGINT); });
}

ProcessResult CliActing(const std::vector<std::string>& args, const fs::path& dir,
                        const std::function<bool()>& ready, const std::function<void()>& act) {
    return RunActing(args, dir, ready, [&](pid_t) { act(); });
}

ProcessResult CliOnTerminal(const std::vector<std::string>& args, const fs::path& dir) {
    ProcessResult result;
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return result;
    // ptsname returns a pointer to static storage, so the name is copied at once.
    const std::string terminal = ptsname(master);
    const std::string program = ProgramPath("zolvane-cli");
    const fs::path out = dir / "terminal.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Only the child opens the terminal side; if this process held it open too, the reader would
    // never see the end.
    posix_spawn_file_actions_addopen(&actions, 2, terminal.c_str(), O_RDWR | O_NOCTTY, 0);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        close(master);
        return result;
    }
    // Read while it runs, so that a full terminal never holds the program up; the reads end
    // once the program, the terminal's only user, has gone.
    std::thread reader([&] {
        char buffer[4096];
        ssize_t n;
        // The loop ends on 0 or on an error other than EINTR; Linux reports EIO once the terminal
        // side is closed.
        while ((n = read(master, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
            if (n > 0) result.err.append(buffer, static_cast<std::size_t>(n));
        }
    });
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // The reader appends to result.err and uses master, so it must finish before either is
    // returned or closed.
    reader.join();
    close(master);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.out = ReadAll(out);
    return result;
}

std::set<int> RecordedPartNumbers(const fs::path& state) {
    std::set<int> numbers;
    const fs::path dir = state / "zolvane" / "uploads";
    if (!fs::exists(dir)) return numbers;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".json") continue;
        // With exceptions off, a record caught half-written gives a discarded value, which is not
        // an object and is skipped.
        auto record = nlohmann::json::parse(ReadAll(entry.path()), nullptr, false);
        if (!record.is_object() || !record["parts"].is_array()) continue;
        for (const auto& part : record["parts"]) numbers.insert(part.value("partNumber", 0));
        // Only the first usable record counts, and directory order is unspecified, so the state
        // directory should hold one upload.
        break;
    }
    return numbers;
}

std::size_t RecordedParts(const fs::path& state) { return RecordedPartNumbers(state).size(); }

}  // namespace cli_test
