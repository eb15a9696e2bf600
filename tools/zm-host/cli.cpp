// The command line of zm-host: the options, the subcommands from their table, and how failures
// become messages and exit statuses.
#include "cli.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include <CLI/CLI.hpp>

#include "command_line.h"
#include "host_error.h"
#include "loaded_runtime.h"
#include "runtime_advice.h"
#include "runtime_output.h"
#include "subcommands.h"
#include "usage_messages.h"
#include "zm_version.h"

namespace zm_host {

namespace {

constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

// The main help's closing sections; the manual page makes each a section of its own.
const char* const help_footer =
    "Environment:\n"
    "  HAILORT_SIM_CONFIG  the runtime stand-in's device inventory (JSON) that scans find;\n"
    "                      unset, one Hailo-8\n"
    "  HAILORT_SIM_RUNTIME_DIR  the stand-in's registry of the devices its processes hold: one\n"
    "                      simulated machine; unset, $XDG_RUNTIME_DIR/hailort-sim, else\n"
    "                      /tmp/hailort-sim-<uid>. A directory of your own (mode 0700) is a\n"
    "                      machine of its own, whose devices no other process holds\n"
    "  HAILORT_LOGGER_PATH the directory of the runtime's log file hailort.log (NONE: no log\n"
    "                      file); unset, the data directory\n"
    "  HAILORT_CONSOLE_LOGGER_LEVEL  the runtime's console lines (info, warning, error,\n"
    "                      critical); unset, critical, or the runtime's default with -v\n"
    "  HOME, TMPDIR        the data directory: $HOME/.local/share/Zelmora/ (HOME unset: the\n"
    "                      password entry's home); without an absolute home,\n"
    "                      $TMPDIR/Zelmora-<uid>/ (TMPDIR unset or relative: /tmp)\n"
    "  TERM                dumb: progress as plain lines every two seconds, no escapes\n"
    "Files:\n"
    "  ~/.local/share/Zelmora/traces/zm_trace.ini\n"
    "                      the plug-in's trace levels, e.g. \"HailoRuntimeAgent = Full\", read\n"
    "                      when it is loaded; run --trace records a run without it\n"
    "  ~/.local/share/Zelmora/traces/zm_trace.libhailo_runtime_agent.txt\n"
    "                      the plug-in's trace (.1.txt, ... while another process holds it; the\n"
    "                      previous one is kept as .bak); trace-export and trace-stats read the\n"
    "                      newest without a file\n"
    "  ~/.local/share/Zelmora/traces/zm_log.libhailo_runtime_agent.txt\n"
    "                      the plug-in's error reports\n"
    "  <prefix>/share/zm-host/examples/\n"
    "                      example models (models/) and device inventories (devices/);\n"
    "                      examples/ in the source tree\n"
    "Exit status:\n"
    "  0 success; 1 failure (the plug-in's report, or a line starting 'zm-host:'); 2 usage\n"
    "  error; 130 run or trace-export -o stopped with Ctrl-C\n"
    "Examples:\n"
    "  zm-host status                          every device, by architecture\n"
    "  zm-host info model.hef                  the model's inputs and outputs\n"
    "  zm-host run model.hef --frames 2000 --threads 4 --trace\n"
    "  zm-host trace-stats                     the newest trace, summarised\n"
    "  zm-host trace-export -o timeline.json   the newest trace, for speedscope or Perfetto\n";

// A subcommand's help ends with where the rest is.
const char* const subcommand_help_footer =
    "Environment, files, exit status and examples: zm-host --help\n";

// The parser for the whole command line: the program's options and one subcommand per row of
// the table, each bound to `line`.
void define_command_line(CLI::App& app, CommandLine& line) {
    app.footer(help_footer);
    app.set_version_flag("--version", std::string("zm-host ") + ZM_VERSION_STRING,
                         "Print zm-host's version and exit");
    app.require_subcommand(1);
    app.fallthrough();  // --plugin before or after the subcommand
    app.add_option("--plugin", line.plugin,
                   "Plug-in library to load (default: the one installed or built beside zm-host)");
    app.add_flag("-v,--verbose", line.verbose,
                 "Show the runtime's own console lines (without it, only critical ones)");
    for (const Subcommand& subcommand : subcommand_table()) {
        CLI::App& command = *app.add_subcommand(subcommand.name, subcommand.help);
        command.footer(subcommand_help_footer);
        subcommand.add_options(command, line);
    }
}

int usage_failure(const std::string& message) {
    std::cerr << "zm-host: " << message << "\nRun with --help for more information.\n";
    return exit_usage;
}

// Help and --version end well; every other parse error gets zm-host's own message style.
int parse_failure(CLI::App& app, const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) {
        return app.exit(error);
    }
    std::cerr << parse_error_message(app, error);
    return exit_usage;
}

// Output buffered for standard output fails only when it is flushed, e.g. on a full disk.
int flush_standard_output(int status) {
    errno = 0;
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "zm-host: cannot write standard output: " << write_failure_reason() << '\n';
        return exit_failure;
    }
    return status;
}

// The plug-in's error reports are complete texts; every other exception gets the program name.
// zm-host does not link the plug-in, so it knows the plug-in's exception type only by its name.
void print_failure(const std::exception& error) {
    std::string text = error.what();
    if (text.empty() || text.back() != '\n') {
        text += '\n';
    }
    const bool plugin_report = std::string(typeid(error).name()) == "11ZMException";
    std::cerr << (plugin_report ? "" : "zm-host: ") << text;
    // The runtime is loaded by now, since the plug-in reported.
    const std::optional<LoadedRuntime> runtime = plugin_report ? loaded_runtime() : std::nullopt;
    if (const std::optional<RuntimeAdvice> advice =
            plugin_report ? advice_for_report(text, runtime ? runtime->version : "")
                          : std::nullopt) {
        std::cerr << "zm-host: " << advice->cause << "\nzm-host: what to do: " << advice->advice
                  << "; 'zm-host doctor' checks the whole setup\n";
    }
}

// The row of the subcommand the parser chose. With one subcommand required there is exactly
// one; only a row whose name the parser matched can run.
const Subcommand& chosen_subcommand(const CLI::App& app) {
    for (const Subcommand& subcommand : subcommand_table()) {
        if (app.get_subcommand(subcommand.name)->parsed()) {
            return subcommand;
        }
    }
    throw UsageError("no subcommand was given");
}

// Runs the chosen subcommand and turns what it throws into a message and an exit status.
int run_subcommand(const CLI::App& app, const CommandLine& line) {
    try {
        return flush_standard_output(chosen_subcommand(app).run(line));
    } catch (const UsageError& error) {
        return usage_failure(error.what());
    } catch (const std::exception& error) {
        print_failure(error);
        return exit_failure;
    } catch (...) {
        std::cerr << "zm-host: failed with an exception of unknown type\n";
        return exit_failure;
    }
}

}  // namespace

int zm_host_main(int argc, char** argv) {
    CommandLine line;
    CLI::App app{
        "Runs models on Hailo accelerators through the runtime-agent plug-in, reports the attached "
        "devices and turns trace files into timelines.",
        "zm-host"};
    define_command_line(app, line);
    if (const std::optional<std::string> mistake = mistake_before_subcommand(argc, argv, app)) {
        return usage_failure(*mistake);
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return parse_failure(app, error);
    }
    direct_runtime_output(line.verbose);
    return run_subcommand(app, line);
}

}  // namespace zm_host
