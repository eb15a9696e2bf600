// Where the runtime's own log file and console lines go while zm-host runs.
#pragma once

#include <string>

namespace zm_host {

// zm-host's data directory for the runtime's log file, the plug-in's: ~/.local/share/Zelmora/
// for an absolute HOME, else <tmp>/Zelmora-<uid>/.
std::string runtime_log_directory();

// Set before the plug-in (and with it the runtime) is loaded: the runtime's log file goes to
// runtime_log_directory() unless HAILORT_LOGGER_PATH is set; its console lines below critical
// are left out unless `verbose` or HAILORT_CONSOLE_LOGGER_LEVEL is set.
void direct_runtime_output(bool verbose);

}  // namespace zm_host
