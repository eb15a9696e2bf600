#include "cli.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <typeinfo>

#include <CLI/CLI.hpp>

#include "discovery_reports.h"
#include "host_error.h"
#include "model_runner.h"
#include "plugin_library.h"
#include "trace_export.h"

namespace zm_host {

namespace {

constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

struct CommandLine {
    std::string plugin;
    bool json = false;
    std::string architecture;
    RunOptions run;
    std::string trace_file;
    std::string trace_output;
};

// Texts from devices and trace files need not be valid UTF-8; such bytes become U+FFFD instead
// of failing the whole output.
std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace) + "\n";
}

PluginLibrary load_plugin(const CommandLine& line) {
    return PluginLibrary(line.plugin.empty() ? default_plugin_path() : line.plugin);
}

int devices_command(const CommandLine& line) {
    const PluginLibrary plugin = load_plugin(line);
    const std::vector<DeviceTypeCount> types = plugin.supported_device_types();
    std::cout << (line.json ? json_text(devices_json(types)) : devices_table(types));
    return 0;
}

int status_command(const CommandLine& line) {
    const PluginLibrary plugin = load_plugin(line);
    const std::string status = plugin.device_status(line.architecture);
    if (line.json) {
        std::cout << status << '\n';
    } else {
        std::cout << status_table(line.architecture, nlohmann::json::parse(status));
    }
    return 0;
}

int run_command(const CommandLine& line) {
    const PluginLibrary plugin = load_plugin(line);
    ProgressBar progress(stderr, line.run.frames);
    const RunSummary summary = run_model(plugin, line.run, progress);
    std::cout << (line.json ? json_text(run_summary_json(summary)) : render_run_summary(summary));
    return 0;
}

int trace_export_command(const CommandLine& line) {
    std::ifstream trace(line.trace_file);
    if (!trace) {
        throw HostError("cannot open trace file " + line.trace_file);
    }
    nlohmann::json events;
    try {
        events = trace_to_chrome_events(trace, std::filesystem::path(line.trace_file).stem().string());
    } catch (const std::runtime_error& error) {
        throw HostError(line.trace_file + " is not a trace file: " + error.what());
    }
    if (line.trace_output.empty()) {
        std::cout << json_text(events);
        return 0;
    }
    std::ofstream out(line.trace_output);
    out << json_text(events);
    out.close();
    if (!out) {
        throw HostError("cannot write " + line.trace_output);
    }
    std::cout << "Wrote " << events["traceEvents"].size() << " trace events to " << line.trace_output
              << "; open it in https://ui.perfetto.dev or chrome://tracing\n";
    return 0;
}

void add_architecture_check(CLI::Option* option) {
    option->transform(CLI::IsMember(known_architectures(), CLI::ignore_case));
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
}

}  // namespace

int zm_host_main(int argc, char** argv) {
    CommandLine line;
    CLI::App app{"Runs models on Hailo accelerators through the runtime-agent plug-in, reports the attached "
                 "devices and turns trace files into timelines.",
                 "zm-host"};
    app.require_subcommand(1);
    app.fallthrough();  // --plugin before or after the subcommand
    app.add_option("--plugin", line.plugin, "Plug-in library to load (default: the one installed or built beside zm-host)");

    CLI::App* devices = app.add_subcommand("devices", "List the supported device types and how many of each are attached");
    devices->add_flag("--json", line.json, "Print the table as JSON");

    CLI::App* status = app.add_subcommand("status", "Show the attached devices of one architecture");
    add_architecture_check(status->add_option("ARCH", line.architecture, "Architecture, e.g. HAILO8")->required());
    status->add_flag("--json", line.json, "Print the plug-in's JSON report unchanged");

    CLI::App* run = app.add_subcommand("run", "Run a model for a number of frames and summarise throughput and latency");
    run->add_option("MODEL", line.run.model, "Model file")->required()->check(CLI::ExistingFile);
    add_architecture_check(run->add_option("--device", line.run.device, "Architecture to run on")->capture_default_str());
    run->add_option("--frames", line.run.frames, "Frames to run")->capture_default_str()->check(CLI::Range(uint64_t{1}, uint64_t{100'000'000}));
    run->add_option("--threads", line.run.threads, "Threads calling Forward at once")->capture_default_str()->check(CLI::Range(1u, 1024u));
    run->add_option("--input", line.run.input_files, "Raw bytes of one frame for an input, once per input, in input order")
        ->check(CLI::ExistingFile);
    run->add_option("--input-shape", line.run.input_shapes, "Shape of an input such as 1,224,224,3, once per input");
    run->add_option("--input-type", line.run.input_types, "Element type of an input (uint8, uint16, float32), once per input");
    run->add_flag("--json", line.json, "Print the summary as one JSON object");

    CLI::App* trace_export = app.add_subcommand("trace-export", "Convert a trace file into Chrome trace-event JSON for Perfetto UI");
    trace_export->add_option("TRACE_FILE", line.trace_file, "Trace file, e.g. ~/.local/share/Zelmora/traces/zm_trace.libhailo_runtime_agent.txt")
        ->required()
        ->check(CLI::ExistingFile);
    trace_export->add_option("-o,--output", line.trace_output, "Output file (default: standard output)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? 0 : exit_usage;
    }

    try {
        if (devices->parsed()) {
            return devices_command(line);
        }
        if (status->parsed()) {
            return status_command(line);
        }
        if (run->parsed()) {
            return run_command(line);
        }
        return trace_export_command(line);
    } catch (const UsageError& error) {
        std::cerr << "zm-host: " << error.what() << "\nRun with --help for more information.\n";
        return exit_usage;
    } catch (const std::exception& error) {
        print_failure(error);
        return exit_failure;
    } catch (...) {
        std::cerr << "zm-host: failed with an exception of unknown type\n";
        return exit_failure;
    }
}

}  // namespace zm_host
