// The command line of zm-host: options and subcommands, what each subcommand does, and how
// failures become messages and exit statuses.
#include "cli.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include <CLI/CLI.hpp>

#include "discovery_reports.h"
#include "host_error.h"
#include "json_text.h"
#include "model_runner.h"
#include "nearest_word.h"
#include "plugin_library.h"
#include "trace_commands.h"
#include "zm_version.h"

namespace zm_host {

namespace {

constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

// CLI11 writes the parsed values straight into these members. The json flag serves three
// subcommands, which cannot clash because exactly one subcommand is accepted per run.
struct CommandLine {
    std::string plugin;
    bool json = false;
    std::string architecture;
    RunOptions run;
};

std::string json_line(const nlohmann::json& value) { return json_text(value) + "\n"; }

PluginLibrary load_plugin(const CommandLine& line) {
    return PluginLibrary(line.plugin.empty() ? default_plugin_path() : line.plugin);
}

int devices_command(const CommandLine& line) {
    const PluginLibrary plugin = load_plugin(line);
    const std::vector<DeviceTypeCount> types = plugin.supported_device_types();
    std::cout << (line.json ? json_line(devices_json(types)) : devices_table(types));
    return 0;
}

int status_command(const CommandLine& line) {
    const PluginLibrary plugin = load_plugin(line);
    const std::string status = plugin.device_status(line.architecture);
    // The JSON form passes the plug-in's text on without parsing it; only the table below needs it
    // to be valid JSON.
    if (line.json) {
        std::cout << status << '\n';
        return 0;
    }
    nlohmann::json devices;
    try {
        devices = nlohmann::json::parse(status);
    } catch (const nlohmann::json::parse_error& error) {
        // The parser's error alone would not say where the text came from, so it is rethrown with
        // the architecture and the source named.
        throw HostError("the plug-in's status report of the " + line.architecture +
                        " devices is no JSON: " + error.what());
    }
    std::cout << status_table(line.architecture, devices);
    return 0;
}

int run_command(const CommandLine& line) {
    const PluginLibrary plugin = load_plugin(line);
    // Progress goes to standard error, which leaves only the summary on standard output for a pipe
    // or a JSON reader.
    ProgressBar progress(stderr, line.run.frames);
    const RunSummary summary = run_model(plugin, line.run, progress);
    std::cout << (line.json ? json_line(run_summary_json(summary)) : render_run_summary(summary));
    return 0;
}

// Stream failures need not set errno, hence the general text for zero. The caller has to clear
// errno before the operation, or an older error would be reported.
std::string system_reason() { return errno != 0 ? std::strerror(errno) : "the write failed"; }

void add_architecture_check(CLI::Option* option) {
    // As a transform, the check also replaces the typed text with the spelling from the list, so
    // code behind it sees one form whatever case the user typed.
    option->transform(CLI::IsMember(known_architectures(), CLI::ignore_case));
}

// Says what a counting option takes, also for a text that is no number at all.
CLI::Validator whole_number_from(uint64_t lowest, uint64_t highest) {
    // For the range 1 to 1024, the input "0" gives "expected a whole number from 1 to 1024, got
    // '0'". The validator copies this text and the limits, because it is used long after this
    // function has returned.
    const std::string expected =
        "a whole number from " + std::to_string(lowest) + " to " + std::to_string(highest);
    return CLI::Validator(
        [=](const std::string& text) -> std::string {
            // strtoull accepts leading spaces and signs and turns "-1" into a huge value, so
            // anything but digits is ruled out first.
            const bool digits =
                !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
            errno = 0;
            const unsigned long long value = digits ? std::strtoull(text.c_str(), nullptr, 10) : 0;
            // A number too large for the type shows only through ERANGE, which is why errno is
            // cleared before the conversion. An empty return value tells CLI11 that the text is
            // accepted.
            if (!digits || errno == ERANGE || value < lowest || value > highest) {
                return "expected " + expected + ", got '" + text + "'";
            }
            return "";
        },
        "INT in " + std::to_string(lowest) + ".." + std::to_string(highest));
}

const char* const help_footer =
    "Environment and files:\n"
    "  HAILORT_SIM_CONFIG  with the runtime stand-in: the device inventory (JSON) that scans "
    "find;\n"
    "                      unset, one Hailo-8\n"
    "  ~/.local/share/Zelmora/traces/zm_trace.ini\n"
    "                      trace levels of the plug-in, e.g. \"HailoRuntimeAgent = Full\"; its "
    "trace\n"
    "                      file, zm_trace.libhailo_runtime_agent.txt, is written beside it\n"
    "  Example models and device inventories: <prefix>/share/zm-host/examples/ when installed\n"
    "  (models/, devices/), examples/ in the source tree.\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

std::vector<std::string> subcommand_names(const CLI::App& app) {
    std::vector<std::string> names;
    // With an empty filter this returns all subcommands; the overload without an argument would
    // return just those already parsed, and none are at this point.
    for (const CLI::App* subcommand : app.get_subcommands({})) {
        names.push_back(subcommand->get_name());
    }
    return names;
}

bool is_subcommand(const CLI::App& app, const std::string& word) {
    const std::vector<std::string> names = subcommand_names(app);
    return std::find(names.begin(), names.end(), word) != names.end();
}

// "--plugin" of "--plugin=x.so", "-h" of "-h".
std::string option_name(const std::string& word) { return word.substr(0, word.find('=')); }

std::string unknown_subcommand_message(const CLI::App& app, const std::string& word) {
    const std::string unknown = "unknown subcommand '" + word + "'; ";
    // The most specific hint is tried first: "version" matches the option "--version", then a
    // similar subcommand is looked for, and the full list is the last resort.
    if (app.get_option_no_throw("--" + word) != nullptr) {
        return unknown + "did you mean the option '--" + word + "'?";
    }
    const std::vector<std::string> names = subcommand_names(app);
    if (const std::optional<std::string> nearest = nearest_word(word, names)) {
        return unknown + "the nearest is '" + *nearest + "'";
    }
    std::string list;
    for (const std::string& name : names) {
        list += (list.empty() ? "" : ", ") + name;
    }
    return unknown + "the subcommands are " + list;
}

// What is wrong before the subcommand: a word that is no subcommand, or, when there is no
// subcommand at all, an unknown option. CLI11 would report either only as a missing
// subcommand.
std::optional<std::string> mistake_before_subcommand(int argc, char** argv, const CLI::App& app) {
    // The first unknown option is only remembered, because a later word decides: "--bogus" alone
    // is reported here, while "--bogus devices" returns nothing and is left to CLI11.
    std::optional<std::string> unknown_option;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // The value is a separate word here and must be skipped, or "x.so" in "--plugin x.so"
        // would be taken for a subcommand. In "--plugin=x.so" it is part of the option word.
        if (word == "--plugin") {
            ++i;
            continue;
        }
        if (word.empty() || word[0] == '-') {
            if (!unknown_option && word != "--" &&
                app.get_option_no_throw(option_name(word)) == nullptr) {
                unknown_option = "unknown option '" + option_name(word) + "'";
            }
            continue;
        }
        if (is_subcommand(app, word)) {
            // The scan ends at the subcommand; the words after it are for CLI11 to judge.
            return std::nullopt;
        }
        return unknown_subcommand_message(app, word);
    }
    return unknown_option;
}

int usage_failure(const std::string& message) {
    std::cerr << "zm-host: " << message << "\nRun with --help for more information.\n";
    return exit_usage;
}

// Output buffered for standard output fails only when it is flushed, e.g. on a full disk.
int flush_standard_output(int status) {
    // The command has already run when this is called, as its status is the argument. Clearing
    // errno keeps an error from that run out of the message, and a failed flush replaces even a
    // successful status.
    errno = 0;
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "zm-host: cannot write standard output: " << system_reason() << '\n';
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
    // This is the name mangled by the Itanium C++ ABI: the length 11 followed by the class name.
    // typeid gives the dynamic type through the base reference, so the check works although the
    // type is not declared here.
    const bool plugin_report = std::string(typeid(error).name()) == "11ZMException";
    std::cerr << (plugin_report ? "" : "zm-host: ") << text;
}

}  // namespace

int zm_host_main(int argc, char** argv) {
    // Declared before the app because the options keep references to its members.
    CommandLine line;
    CLI::App app{
        "Runs models on Hailo accelerators through the runtime-agent plug-in, reports the attached "
        "devices and turns trace files into timelines.",
        "zm-host"};
    app.footer(help_footer);
    app.set_version_flag("--version", std::string("zm-host ") + ZM_VERSION_STRING,
                         "Print zm-host's version and exit");
    // Exactly one subcommand is required, which the dispatch after parsing relies on.
    app.require_subcommand(1);
    app.fallthrough();  // --plugin before or after the subcommand
    app.add_option("--plugin", line.plugin,
                   "Plug-in library to load (default: the one installed or built beside zm-host)");

    CLI::App* devices = app.add_subcommand(
        "devices", "List the supported device types and how many of each are attached");
    devices->add_flag("--json", line.json, "Print the table as JSON");

    CLI::App* status =
        app.add_subcommand("status", "Show the attached devices of one architecture");
    add_architecture_check(
        status->add_option("ARCH", line.architecture, "Architecture, e.g. HAILO8")->required());
    status->add_flag("--json", line.json, "Print the plug-in's JSON report unchanged");

    CLI::App* run = app.add_subcommand(
        "run", "Run a model for a number of frames and summarise throughput and latency");
    // A missing file is found while parsing and so ends as a usage error with status 2, before the
    // plug-in is loaded.
    run->add_option("MODEL", line.run.model, "Model file")->required()->check(CLI::ExistingFile);
    add_architecture_check(run->add_option("--device", line.run.device, "Architecture to run on")
                               ->capture_default_str());
    // The default shown in the help is read from the member when capture_default_str is called, so
    // it follows the initial value in RunOptions.
    run->add_option("--frames", line.run.frames, "Frames to run")
        ->capture_default_str()
        ->check(whole_number_from(1, 100'000'000));
    run->add_option("--threads", line.run.threads, "Threads calling Forward at once")
        ->capture_default_str()
        ->check(whole_number_from(1, 1024));
    run->add_option("--input", line.run.input_files,
                    "Raw bytes of one frame for an input, once per input, in input order")
        ->check(CLI::ExistingFile);
    run->add_option("--input-shape", line.run.input_shapes,
                    "Shape of an input such as 1,224,224,3, once per input");
    run->add_option("--input-type", line.run.input_types,
                    "Element type of an input (uint8, uint16, float32), once per input");
    run->add_flag("--json", line.json, "Print the summary as one JSON object");

    const TraceSubcommand trace_export = add_trace_export_subcommand(app);
    const TraceSubcommand trace_stats = add_trace_stats_subcommand(app);

    // This needs every option and subcommand to be registered already, since it looks them up in
    // the app, and it must precede parsing, whose own error would be less specific.
    if (const std::optional<std::string> mistake = mistake_before_subcommand(argc, argv, app)) {
        return usage_failure(*mistake);
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // Requests for help or the version also arrive as exceptions. exit() prints the matching
        // text and returns 0 for them; CLI11's various error codes all become 2.
        return app.exit(error) == 0 ? 0 : exit_usage;
    }

    try {
        if (devices->parsed()) {
            return flush_standard_output(devices_command(line));
        }
        if (status->parsed()) {
            return flush_standard_output(status_command(line));
        }
        if (run->parsed()) {
            return flush_standard_output(run_command(line));
        }
        if (trace_stats.command->parsed()) {
            return flush_standard_output(trace_stats.run());
        }
        // No test is needed for the last subcommand: parsing succeeded, so one was given, and the
        // others have been ruled out.
        return flush_standard_output(trace_export.run());
    } catch (const UsageError& error) {
        // Handled ahead of the general case so that a usage mistake noticed only while the command
        // runs still gives the --help hint and status 2 instead of 1.
        return usage_failure(error.what());
    } catch (const std::exception& error) {
        print_failure(error);
        return exit_failure;
    } catch (...) {
        // Something that is not a std::exception carries no text to print, but it still has to end
        // in a message and status 1 instead of terminating the process.
        std::cerr << "zm-host: failed with an exception of unknown type\n";
        return exit_failure;
    }
}

}  // namespace zm_host
