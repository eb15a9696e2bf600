// The subcommand table and what each subcommand does with the plug-in and the files it is given.
#include "subcommands.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "discovery_reports.h"
#include "doctor.h"
#include "host_error.h"
#include "interrupt.h"
#include "json_text.h"
#include "model_runner.h"
#include "plugin_library.h"
#include "trace_commands.h"

namespace zm_host {

namespace {

std::string json_line(const nlohmann::json& value) { return json_text(value) + "\n"; }

// An empty plug-in option means the default path. The library object is returned to the handler,
// which keeps it as a local for as long as it calls the plug-in.
PluginLibrary load_plugin(const CommandLine& line) {
    return PluginLibrary(line.plugin.empty() ? default_plugin_path() : line.plugin);
}

void add_architecture_check(CLI::Option* option) {
    // transform() and not check(), because it also rewrites the value: whatever case the user
    // typed, the handler sees the spelling from known_architectures().
    option->transform(CLI::IsMember(known_architectures(), CLI::ignore_case));
}

// Says what a counting option takes, also for a text that is no number at all.
CLI::Validator whole_number_from(uint64_t lowest, uint64_t highest) {
    const std::string expected =
        "a whole number from " + std::to_string(lowest) + " to " + std::to_string(highest);
    // CLI11 takes an empty string as acceptance and other text as the error message. The lambda
    // captures by value because the validator outlives this call.
    return CLI::Validator(
        [=](const std::string& text) -> std::string {
            // Tested before the conversion because strtoull() would accept leading blanks and
            // signs, and would turn "-1" into a huge positive number.
            const bool digits =
                !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
            // strtoull() sets errno on overflow but does not clear it on success, so an older
            // ERANGE would otherwise reject a good number.
            errno = 0;
            const unsigned long long value = digits ? std::strtoull(text.c_str(), nullptr, 10) : 0;
            // With the limits 1 and 1024, "0" gives "expected a whole number from 1 to 1024, got
            // '0'". Text that is no number and text too large for the type get the same wording.
            if (!digits || errno == ERANGE || value < lowest || value > highest) {
                return "expected " + expected + ", got '" + text + "'";
            }
            return "";
        },
        "INT in " + std::to_string(lowest) + ".." + std::to_string(highest));
}

// devices

void add_devices_options(CLI::App& command, CommandLine& line) {
    command.add_flag("--json", line.json, "Print the table as JSON");
}

int devices_command(const CommandLine& line) {
    const PluginLibrary plugin = load_plugin(line);
    const std::vector<DeviceTypeCount> types = plugin.supported_device_types();
    const size_t unreadable = unreadable_devices(plugin, types).size();
    if (line.json) {
        // Goes to stderr so that stdout holds nothing but the JSON; the table form takes the count
        // into the table instead.
        std::cerr << unreadable_devices_line(unreadable);
        std::cout << json_line(devices_json(types));
    } else {
        std::cout << devices_table(types, unreadable);
    }
    return 0;
}

// status

void add_status_options(CLI::App& command, CommandLine& line) {
    // A name without dashes makes this a positional argument.
    add_architecture_check(
        command.add_option("ARCH", line.architecture, "Architecture, e.g. HAILO8")->required());
    command.add_flag("--json", line.json, "Print the plug-in's JSON report unchanged");
}

int status_command(const CommandLine& line) {
    const PluginLibrary plugin = load_plugin(line);
    const std::string status = plugin.device_status(line.architecture);
    if (line.json) {
        // Printed before any parsing, so the report comes out as the plug-in wrote it, even if it
        // is not valid JSON.
        std::cout << status << '\n';
        return 0;
    }
    nlohmann::json devices;
    try {
        devices = nlohmann::json::parse(status);
    } catch (const nlohmann::json::parse_error& error) {
        // Turned into a HostError that names the architecture, since the parser's own message
        // speaks only of a position in the text.
        throw HostError("the plug-in's status report of the " + line.architecture +
                        " devices is no JSON: " + error.what());
    }
    std::cout << status_table(line.architecture, devices);
    return 0;
}

// run

void add_run_options(CLI::App& command, CommandLine& line) {
    // The file is checked while the command line is parsed, so a wrong path is reported before the
    // plug-in is loaded.
    command.add_option("MODEL", line.run.model, "Model file")->required()->check(CLI::ExistingFile);
    // capture_default_str() records the value the member holds at this moment for the help text,
    // so the defaults must be in `line` before the options are added.
    add_architecture_check(
        command.add_option("--device", line.run.device, "Architecture to run on")
            ->capture_default_str());
    // At least one frame, so zero is refused here and not left to the runner.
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
    command.add_option("--input-shape", line.run.input_shapes,
                       "Shape of an input such as 1,224,224,3, once per input");
    command.add_option("--input-type", line.run.input_types,
                       "Element type of an input (uint8, uint16, float32), once per input");
    command.add_flag("--json", line.json, "Print the summary as one JSON object");
}

int run_command(const CommandLine& line) {
    const PluginLibrary plugin = load_plugin(line);
    // Drawn on stderr, which keeps a redirected stdout down to the summary.
    ProgressBar progress(stderr, line.run.frames);
    // A named local on purpose: an unnamed temporary would be destroyed at the end of this
    // statement, before run_model() starts.
    const SigintStopsRun stop_on_sigint;
    const RunSummary summary = run_model(plugin, line.run, progress);
    std::cout << (line.json ? json_line(run_summary_json(summary)) : render_run_summary(summary));
    // An interrupted run still prints the summary of the frames it did; only the exit status tells
    // a script that it was cut short.
    return summary.interrupted ? exit_interrupted : 0;
}

// doctor

void add_doctor_options(CLI::App& command, CommandLine& line) {
    command.add_flag("--json", line.json, "Print the findings as one JSON object");
}

int doctor_command(const CommandLine& line) {
    // Passes on the option as given, possibly empty, and does not call load_plugin(): a plug-in
    // that cannot be loaded would throw there and end the command before any report.
    const DoctorReport report = run_doctor(line.plugin);
    std::cout << (line.json ? json_line(doctor_json(report)) : doctor_text(report));
    // A failed check is a result and no exception: the report is printed in full and the status is
    // 1.
    return report.passed() ? 0 : 1;
}

}  // namespace

const std::vector<Subcommand>& subcommand_table() {
    // Built at the first call and kept until the program ends, so references to its rows stay
    // valid. Each row follows the member order of Subcommand: name, help, add_options, run.
    static const std::vector<Subcommand> table = {
        {"devices", "List the supported device types and how many of each are attached",
         add_devices_options, devices_command},
        {"status", "Show the attached devices of one architecture", add_status_options,
         status_command},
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
