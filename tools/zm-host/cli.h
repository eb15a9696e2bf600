// The whole program behind main(): parsing, the subcommands and the exit status.
#pragma once

namespace zm_host {

// The whole program: parses the command line, runs the subcommand and turns every failure into
// a message on stderr and the exit status (1 for failures, 2 for usage errors).
int zm_host_main(int argc, char** argv);

}  // namespace zm_host
