// What the command line asked for: the options of every subcommand, filled in by the parser.
#pragma once

#include <optional>
#include <string>

#include "model_runner.h"

namespace zm_host {

struct CommandLine {
    std::string plugin;    // --plugin, before or after the subcommand
    bool verbose = false;  // -v: the runtime's own console lines too
    bool json = false;
    std::string architecture;
    RunOptions run;
    std::string trace_level;  // run --trace: basic, detailed or full; empty for no trace
    std::string info_model;
    std::string trace_file;
    std::string trace_output;
    // trace-export's window: seconds after the trace's first record, and one thread's label.
    std::optional<double> trace_from;
    std::optional<double> trace_to;
    std::optional<std::string> trace_thread;
};

}  // namespace zm_host
