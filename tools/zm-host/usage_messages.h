// zm-host's usage messages: what is wrong on the command line, with the nearest word meant and
// the usage of the subcommand it was given to.
#pragma once

#include <optional>
#include <string>

namespace CLI {
class App;
class ParseError;
}  // namespace CLI

namespace zm_host {

// What is wrong before the subcommand: a word that is no subcommand, or, when there is no
// subcommand at all, an unknown option. CLI11 would report either only as a missing
// subcommand.
std::optional<std::string> mistake_before_subcommand(int argc, char** argv, const CLI::App& app);

// The message for a parse error of CLI11 that is no request for help: "zm-host: " and what is
// wrong (an unknown option with its nearest one, an unexpected argument, a value refused), the
// usage of the subcommand it was given to, and where to read more. Ends with a newline.
std::string parse_error_message(const CLI::App& app, const CLI::ParseError& error);

}  // namespace zm_host
