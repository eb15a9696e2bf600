// zm-host run as a child process, as its users run it, for the command-line tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "run_program.h"
#include "temp_dir.h"

namespace {

struct ProgramResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs zm-host with the given arguments; `env` entries (NAME=value) are added to or replace
// those of this process.
ProgramResult run_zm_host(const std::vector<std::string>& args,
                          const std::vector<std::string>& env = {}) {
    zm_test::TempDir capture;
    const std::string out_path = capture.path() + "out";
    const std::string err_path = capture.path() + "err";

    std::vector<std::string> arguments = {ZM_HOST_PATH};
    arguments.insert(arguments.end(), args.begin(), args.end());
    ProgramResult result;
    result.exit_code =
        zm_test::run_program(arguments, env, std::chrono::seconds(240), {out_path, err_path});
    if (result.exit_code == -1) {
        ADD_FAILURE() << "cannot start " << ZM_HOST_PATH << ", or it had to be stopped";
    }
    result.out = zm_test::read_file(out_path);
    result.err = zm_test::read_file(err_path);
    return result;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace
