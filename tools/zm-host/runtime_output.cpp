// The runtime's logger variables, leaving those the user set alone, and the data directory the
// plug-in's own files use for its log file.
#include "runtime_output.h"

#include <stdlib.h>

#include <filesystem>
#include <iostream>

#include "zm_file_helpers.h"

namespace zm_host {

namespace {

constexpr const char* logger_path_variable = "HAILORT_LOGGER_PATH";
constexpr const char* console_level_variable = "HAILORT_CONSOLE_LOGGER_LEVEL";

// The data directory, or why there is none: the runtime follows a link at hailort.log and
// makes missing directories itself, so only a directory no other user can steer is handed on.
RuntimeLog data_directory_log() {
    RuntimeLog log;
    try {
        log.logger_path = ZM::FileHelper::appdata_zm_dir();
    } catch (const std::filesystem::filesystem_error& error) {
        log.logger_path = "NONE";
        log.refused_directory = error.path1().string();
        log.refusal =
            "no safe data directory: " + log.refused_directory + ": " + error.code().message();
    }
    return log;
}

RuntimeLog& chosen_log() {
    static RuntimeLog log;
    return log;
}

}  // namespace

void direct_runtime_output(bool verbose) {
    RuntimeLog& log = chosen_log();
    log = RuntimeLog{};
    if (const char* given = getenv(logger_path_variable)) {
        log.logger_path = given;
        log.set_by_user = true;
    } else {
        log = data_directory_log();
        setenv(logger_path_variable, log.logger_path.c_str(), 1);
        if (verbose && !log.refusal.empty()) {
            std::cerr << "zm-host: the runtime writes no log file: " << log.refusal << '\n';
        }
    }
    if (!verbose && getenv(console_level_variable) == nullptr) {
        setenv(console_level_variable, "critical", 1);
    }
}

const RuntimeLog& runtime_log() { return chosen_log(); }

std::string runtime_log_text(const RuntimeLog& log) {
    const std::string chosen = log.set_by_user ? std::string(" (HAILORT_LOGGER_PATH)") : "";
    if (log.logger_path == "NONE") {
        return "the runtime writes no log file" +
               (log.refusal.empty() ? chosen : ": " + log.refusal);
    }
    if (log.logger_path.empty()) {
        return "hailort.log goes to the current directory" +
               (log.set_by_user ? std::string(" (HAILORT_LOGGER_PATH is empty)") : "");
    }
    return "hailort.log goes to " + log.logger_path + chosen;
}

}  // namespace zm_host
