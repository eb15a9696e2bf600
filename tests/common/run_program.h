#pragma once

// Running another program of the build as a separate process, for tests of what happens at
// process start, fork, unload and exit.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace zm_test {

// Files that take a program's standard output and error; an empty path leaves that stream
// shared with the test.
struct ProgramOutput {
    std::string out_path;
    std::string err_path;
};

// Runs `argv` (argv[0] is the program's path) with the test's environment, in which each
// "NAME=value" of `env` replaces or adds that variable, and waits at most `limit`.
// Returns the exit status, 128 + the signal number when a signal ended it, or -1 when it had
// to be killed at the limit (or could not be started).
int run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                std::chrono::seconds limit, const ProgramOutput& output = {});

// Waits at most `limit` for the child `pid` to end and reaps it. Returns its exit status,
// 128 + the signal number when a signal ended it, or -1 when it had to be killed at the limit.
int wait_for_exit(pid_t pid, std::chrono::seconds limit);

}  // namespace zm_test
