// The subcommand table and what each subcommand does with the plug-in and the files it is given.
#include "subcommands.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "discovery_reports.h"
#include "doctor.h"
#include "host_error.h"
#include "interrupt.h"
#include "json_text.h"
#include "model_info.h"
#include "model_runner.h"
#include "plugin_library.h"
#include "trace_commands.h"
#include "trace_files.h"

namespace zm_host {

namespace {

std::string json_line(const nlohmann::json& value) { return json_text(value) + "\n"; }

// An empty line.plugin selects the default path. Handlers keep the returned library in a local
// variable for as long as they call it.
PluginLibrary load_plugin(const CommandLine& line) {
    return PluginLibrary(line.plugin.empty() ? default_plugin_path() : line.plugin);
}

// transform() rather than check(), because it also stores the listed spelling in place of the one
// typed: where the list has HAILO8, "hailo8" arrives in the command line as "HAILO8". Later code
// can then compare names exactly.
void add_architecture_check(CLI::Option* option) {
    option->transform(CLI::IsMember(known_architectures(), CLI::ignore_case));
}

// Says what a counting option takes, also for a text that is no number at all.
CLI::Validator whole_number_from(uint64_t lowest, uint64_t highest) {
    // The validator is called after this function has returned, so the lambda below captures this
    // text and both limits by value.
    const std::string expected =
        "a whole number from " + std::to_string(lowest) + " to " + std::to_string(highest);
    return CLI::Validator(
        [=](const std::string& text) -> std::string {
            // Checked before the conversion because strtoull() is more lenient than the message:
            // it skips leading blanks, accepts a sign, turns "-1" into a huge value and stops
            // silently at the "x" of "12x".
            const bool digits =
                !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
            // strtoull() sets errno on overflow but does not clear it on success, so an old ERANGE
            // would make a good number look too large.
            errno = 0;
            const unsigned long long value = digits ? std::strtoull(text.c_str(), nullptr, 10) : 0;
            // With limits 1 and 1024, "0" and "1025" fail on the range, "12x" on the digits, and a
            // number of thirty digits on ERANGE.
            if (!digits || errno == ERANGE || value < lowest || value > highest) {
                return "expected " + expected + ", got '" + text + "'";
            }
            // To CLI11 an empty string means that the text is accepted; anything else is the error
            // message.
            return "";
        },
        "INT in " + std::to_string(lowest) + ".." + std::to_string(highest));
}

// The trace levels --trace takes, by the names zm_trace.ini gives them, from 1 (basic) up.
const std::vector<std::string>& trace_level_names() {
    // The order carries meaning: trace_level_value() takes the position plus one as the level, so
    // a name inserted in the middle renumbers those after it.
    static const std::vector<std::string> names = {"basic", "detailed", "full"};
    return names;
}

// "detailed" stands at position 1 and gives level 2. The comparison is case-sensitive, which
// suffices for --trace because its transform has already stored the listed spelling.
unsigned trace_level_value(const std::string& name) {
    const std::vector<std::string>& names = trace_level_names();
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end()) {
        throw UsageError("unknown trace level '" + name + "': use basic, detailed or full");
    }
    return static_cast<unsigned>(found - names.begin()) + 1;
}

// devices

void add_devices_options(CLI::App& command, CommandLine& line) {
    command.add_flag("--json", line.json, "Print the table as JSON");
}

int devices_command(const CommandLine& line) {
    const PluginLibrary plugin = load_plugin(line);
    const std::vector<DeviceTypeCount> types = plugin.supported_device_types();
    // Only the number of unreadable devices is needed, as both forms of the output report a count.
    const size_t unreadable = unreadable_devices(plugin, types).size();
    if (line.json) {
        // The note on unreadable devices goes to standard error, so that standard output holds
        // nothing but the JSON.
        std::cerr << unreadable_devices_line(unreadable);
        std::cout << json_line(devices_json(types));
    } else {
        std::cout << devices_table(types, unreadable);
    }
    return 0;
}

// status

void add_status_options(CLI::App& command, CommandLine& line) {
    // A name without dashes makes this a positional argument. It is not required: status_command()
    // takes an empty architecture as a request for every device.
    add_architecture_check(command.add_option(
        "ARCH", line.architecture, "Architecture, e.g. HAILO8 (default: every device found)"));
    command.add_flag("--json", line.json,
                     "Print the plug-in's JSON report unchanged (without ARCH: one object of "
                     "them by architecture)");
}

// Without an architecture it builds an overview in either form. With one, --json passes the
// plug-in's report through as text, and only the table needs it parsed.
int status_command(const CommandLine& line) {
    const PluginLibrary plugin = load_plugin(line);
    if (line.architecture.empty()) {
        const DeviceOverview overview = device_overview(plugin);
        std::cout << (line.json ? json_line(device_overview_json(overview))
                                : device_overview_text(overview));
        return 0;
    }
    if (line.json) {
        // Printed without parsing, so a report that is not valid JSON would also come out as it
        // is; the table below goes through parsed_status_report() instead.
        std::cout << plugin.device_status(line.architecture) << '\n';
        return 0;
    }
    std::cout << status_table(line.architecture, parsed_status_report(plugin, line.architecture));
    return 0;
}

// info

void add_info_options(CLI::App& command, CommandLine& line) {
    // The file's existence is checked while the command line is parsed, so a mistyped path is
    // refused before the plug-in is loaded.
    command.add_option("MODEL", line.info_model, "Model file")
        ->required()
        ->check(CLI::ExistingFile);
    command.add_flag("--json", line.json, "Print the plug-in's description unchanged");
}

int info_command(const CommandLine& line) {
    const PluginLibrary plugin = load_plugin(line);
    const nlohmann::json info = read_model_info(plugin, line.info_model);
    std::cout << (line.json ? json_line(info) : model_info_text(line.info_model, info));
    return 0;
}

// run

void add_run_options(CLI::App& command, CommandLine& line) {
    command.add_option("MODEL", line.run.model, "Model file")->required()->check(CLI::ExistingFile);
    // capture_default_str() puts the value line.run.device holds at this moment into the help
    // text, so defaults must be set before the options are added. The same goes for --frames and
    // --threads.
    add_architecture_check(
        command.add_option("--device", line.run.device, "Architecture to run on")
            ->capture_default_str());
    // The lower limit of 1 here and for --threads keeps a run without frames or without threads
    // from being asked for.
    command.add_option("--frames", line.run.frames, "Frames to run")
        ->capture_default_str()
        ->check(whole_number_from(1, 100'000'000));
    command.add_option("--threads", line.run.threads, "Threads calling Forward at once")
        ->capture_default_str()
        ->check(whole_number_from(1, 1024));
    command
        .add_option("--input", line.run.input_files,
                    "Raw bytes of one frame for an input, once per input, in input order")
        ->check(CLI::ExistingFile);
    // Shapes and types have no validator here, unlike the counts above; they are stored as typed.
    command.add_option("--input-shape", line.run.input_shapes,
                       "Shape of an input such as 1,224,224,3, once per input");
    command.add_option("--input-type", line.run.input_types,
                       "Element type of an input (uint8, uint16, float32), once per input");
    command.add_flag("--json", line.json, "Print the summary as one JSON object");
    // The "{full}" is the value a bare --trace stores. Without the flag trace_level is not
    // written, and run_command() reads an empty one as no tracing. The transform accepts any case
    // but stores the listed name, which trace_level_value() relies on.
    command
        .add_flag("--trace{full}", line.trace_level,
                  "Record a trace of the run at a level, --trace=basic, =detailed or =full "
                  "(alone: full), whatever zm_trace.ini says, and print the trace file's path")
        ->transform(CLI::IsMember(trace_level_names(), CLI::ignore_case));
}

// The trace file of this run, once the plug-in's writer has it open: when it cannot be used
// (no data directory, say) none is ever opened, so the wait is bounded.
std::optional<std::string> run_trace_file() {
    return trace_file_of_this_process(std::chrono::seconds(2));
}

std::string no_trace_file_text() { return "none: " + why_no_trace_file(); }

// Loads the plug-in, sets the trace level, runs the model and prints the summary. The trace file
// is looked up only for a traced run, since that lookup may wait; on failure its path is still
// reported before the exception goes on.
int run_command(const CommandLine& line) {
    const PluginLibrary plugin = load_plugin(line);
    const bool traced = !line.trace_level.empty();
    if (traced) {
        // Must come before run_model(), so that the level is in force from the first frame.
        plugin.set_trace_level(trace_level_value(line.trace_level));
    }
    // Drawn on standard error, so the bar does not mix with a summary or JSON redirected from
    // standard output.
    ProgressBar progress(stderr, line.run.frames);
    // Has to be a named variable: a temporary would be destroyed at the end of this statement,
    // whereas this one lasts through the run and the wait for the trace file.
    const StopOnSignals stop_on_sigint({SIGINT});
    RunSummary summary;
    try {
        summary = run_model(plugin, line.run, progress);
    } catch (...) {
        // A failed run is when a trace is wanted most.
        if (traced) {
            std::cerr << "zm-host: trace of the failed run: "
                      << run_trace_file().value_or(no_trace_file_text()) << '\n';
        }
        // Rethrows the exception in flight with its own type, so the caller sees the same failure
        // as without tracing.
        throw;
    }
    const std::optional<std::string> trace = traced ? run_trace_file() : std::nullopt;
    if (line.json) {
        nlohmann::json report = run_summary_json(summary);
        if (traced) {
            // With --trace the key is present even when no file was found, then as null; without
            // --trace it is absent. Both branches are wrapped in json because the conditional
            // needs one common type.
            report["trace_file"] = trace ? nlohmann::json(*trace) : nlohmann::json(nullptr);
        }
        std::cout << json_line(report);
    } else {
        std::cout << render_run_summary(summary);
        if (traced) {
            std::cout << "\nTrace file:  " << trace.value_or(no_trace_file_text())
                      << "\n             complete once zm-host has ended; 'zm-host trace-stats' "
                         "summarises the newest trace\n";
        }
    }
    // An interrupted run has still printed the summary of the frames it finished; only the exit
    // status tells scripts that it was cut short.
    return summary.interrupted ? exit_interrupted : 0;
}

// doctor

void add_doctor_options(CLI::App& command, CommandLine& line) {
    command.add_flag("--json", line.json, "Print the findings as one JSON object");
}

// Passes line.plugin on as given, even when empty, instead of calling load_plugin(), so an
// exception from loading the library is not thrown here ahead of the report.
int doctor_command(const CommandLine& line) {
    const DoctorReport report = run_doctor(line.plugin);
    std::cout << (line.json ? json_line(doctor_json(report)) : doctor_text(report));
    // The findings are printed in either case; the exit status lets a script tell a failed check
    // without reading them.
    return report.passed() ? 0 : 1;
}

}  // namespace

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// Each row follows the member order of Subcommand: name, help, options, handler. The two function
// pointers of a row must belong together, since the handler reads the members its options fill.
const std::vector<Subcommand>& subcommand_table() {
    static const std::vector<Subcommand> table = {
        {"devices", "List the supported device types and how many of each are attached",
         add_devices_options, devices_command},
        {"status", "Show the attached devices of one architecture, or of every one",
         add_status_options, status_command},
        {"info", "Show a model's inputs and outputs: name, type, order, shape, quantisation, NMS",
         add_info_options, info_command},
        {"run", "Run a model for a number of frames and summarise throughput and latency",
         add_run_options, run_command},
        {"trace-export",
         "Convert a trace file into Chrome trace-event JSON for speedscope or Perfetto UI",
         add_trace_export_options, trace_export_command},
        {"trace-stats",
         "Summarise a trace file: count, total, mean, p50, p99 and max duration of each scope, "
         "overall and per thread, and the messages by name",
         add_trace_stats_options, trace_stats_command},
        {"doctor",
         "Check what a deployment needs: plug-in, runtime, driver, devices, firmware, service, "
         "device access",
         add_doctor_options, doctor_command},
        // A new subcommand is one row here: its options and handler live in files of its own.
    };
    return table;
}

}  // namespace zm_host
