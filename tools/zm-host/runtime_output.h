// Where the runtime's own log file and console lines go while zm-host runs.
#pragma once

#include <string>

namespace zm_host {

// Where the runtime writes its log file hailort.log, as direct_runtime_output() left it.
struct RuntimeLog {
    // HAILORT_LOGGER_PATH as the runtime reads it: a directory, "NONE" for no log file, or
    // empty for the current directory.
    std::string logger_path;
    bool set_by_user = false;
    // Why zm-host gave the runtime no log file: the directory on the way to the data directory
    // that could not be made or trusted, and the reason. Empty otherwise.
    std::string refused_directory;
    std::string refusal;
};

// Sets the runtime's logger variables, which the runtime reads once, when it is loaded: so this
// runs before the plug-in (and with it the runtime) is loaded, and while zm-host has one thread,
// since setenv must not race another thread's getenv. The log file goes to the plug-in's data
// directory, made and trusted as for the plug-in's own files (~/.local/share/Zelmora/, or
// <tmp>/Zelmora-<uid>/ without an absolute HOME), unless HAILORT_LOGGER_PATH is set; when that
// directory cannot be made or trusted there is no log file, which `verbose` says on stderr. The
// console lines below critical are left out unless `verbose` or HAILORT_CONSOLE_LOGGER_LEVEL is
// set.
void direct_runtime_output(bool verbose);

// What direct_runtime_output() left; before it runs, the runtime's default (the current
// directory).
const RuntimeLog& runtime_log();

// Where the log goes, in words: "hailort.log goes to DIR", "no log file (...)".
std::string runtime_log_text(const RuntimeLog& log);

}  // namespace zm_host
