// Runs a program of ours as a child process and collects what it wrote, for tests.
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs path with args (argv[0] is added); the child inherits the environment. Input is empty.
ProcessResult RunProcess(const std::string& path, const std::vector<std::string>& args);

// The built program of that name, found in the build directory.
std::string ProgramPath(const std::string& name);
