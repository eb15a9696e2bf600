// The subcommands that read trace files: trace-export and trace-stats.
#pragma once

#include <functional>

namespace CLI {
class App;
}

namespace zm_host {

// A subcommand added to the command line, and what carries it out once the command line named
// it. `run` returns the exit status and throws HostError or UsageError.
struct TraceSubcommand {
    CLI::App* command;
    std::function<int()> run;
};

TraceSubcommand add_trace_export_subcommand(CLI::App& app);
TraceSubcommand add_trace_stats_subcommand(CLI::App& app);

}  // namespace zm_host
