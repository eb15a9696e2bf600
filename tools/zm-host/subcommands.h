// zm-host's subcommands, one row each: the name, the help line, the options and the handler.
#pragma once

#include <vector>

#include "command_line.h"

namespace CLI {
class App;
}

namespace zm_host {

struct Subcommand {
    const char* name;
    const char* help;
    // Adds the subcommand's options and arguments, bound to members of the command line.
    void (*add_options)(CLI::App& command, CommandLine& line);
    // Carries the subcommand out and returns the exit status; failures are thrown.
    int (*run)(const CommandLine& line);
};

// Every subcommand, in the order --help lists them.
const std::vector<Subcommand>& subcommand_table();

}  // namespace zm_host
