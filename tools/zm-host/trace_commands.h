// The subcommands that read trace files: trace-export and trace-stats, as rows of the
// subcommand table.
#pragma once

#include "command_line.h"

namespace CLI {
class App;
}

namespace zm_host {

void add_trace_export_options(CLI::App& command, CommandLine& line);
int trace_export_command(const CommandLine& line);

void add_trace_stats_options(CLI::App& command, CommandLine& line);
int trace_stats_command(const CommandLine& line);

}  // namespace zm_host
