// What the tests of zolvane-cli as a process share: running it interrupted or on a terminal,
// the suite's sandbox and its files.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/run_process.h"
#include "tests/test_support.h"

namespace cli_test {

std::string ReadAll(const std::filesystem::path& path);

// Runs zolvane-cli with args, sends it SIGINT once ready() holds (checked every 20 ms, for at
// most 30 s), and returns what it did.
ProcessResult CliInterrupted(const std::vector<std::string>& args,
                             const std::filesystem::path& dir, const std::function<bool()>& ready);
// The same, calling act (on the test's thread) instead of interrupting, and letting it run on.
ProcessResult CliActing(const std::vector<std::string>& args, const std::filesystem::path& dir,
                        const std::function<bool()>& ready, const std::function<void()>& act);

// Runs zolvane-cli with args and its standard error on a terminal of its own (a pseudo-terminal),
// as a user at a shell sees it; returns what it did, with err what the terminal received.
ProcessResult CliOnTerminal(const std::vector<std::string>& args, const std::filesystem::path& dir);

// The part numbers the only resume record under state holds; none when there is no record.
std::set<int> RecordedPartNumbers(const std::filesystem::path& state);
// How many parts it holds.
std::size_t RecordedParts(const std::filesystem::path& state);

class CliSuite : public zolvane_test::SandboxSuite {
protected:
    // The programs inherit these settings.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SandboxSuite::SetUp());
        settings_.emplace(server());
    }
    static ProcessResult Cli(const std::vector<std::string>& args) {
        return RunProcess(ProgramPath("zolvane-cli"), args);
    }
    static std::string MakeFile(const std::string& name, const std::string& content) {
        std::filesystem::path p = SuiteDir() / name;
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
    static sandbox::RecordFault Body(std::string body) {
        sandbox::RecordFault fault;
        fault.enabled = true;
        fault.content_type = "application/json";
        fault.body = std::move(body);
        return fault;
    }

    std::optional<zolvane_test::SandboxSettings> settings_;
};

}  // namespace cli_test
