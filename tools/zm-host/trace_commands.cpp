// Options of the trace subcommands, their output (a file replaced whole, or standard output) and
// the messages for traces that are refused.
#include "trace_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "host_error.h"
#include "json_text.h"
#include "progress_bar.h"
#include "regular_file.h"
#include "replaced_file.h"
#include "trace_export.h"
#include "trace_stats.h"

namespace zm_host {

namespace {

constexpr double tenth_us_per_second = 1e7;

struct ExportOptions {
    std::string trace_file;
    std::string output;
    std::optional<double> from_seconds;
    std::optional<double> to_seconds;
    std::optional<std::string> thread;
};

struct StatsOptions {
    std::string trace_file;
    bool json = false;
};

CLI::Option* add_trace_file_option(CLI::App* command, std::string* trace_file) {
    return command
        ->add_option(
            "TRACE_FILE", *trace_file,
            "Trace file, e.g. ~/.local/share/Zelmora/traces/zm_trace.libhailo_runtime_agent.txt")
        ->required()
        ->check(CLI::ExistingFile);
}

struct stat file_identity(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        throw HostError("cannot open trace file " + path + ": " + std::strerror(errno));
    }
    return status;
}

std::optional<int64_t> tenths_of_microsecond(const std::optional<double>& seconds) {
    if (!seconds) {
        return std::nullopt;
    }
    return std::llround(*seconds * tenth_us_per_second);
}

TraceWindow window_of(const ExportOptions& options) {
    if (options.from_seconds && options.to_seconds && *options.from_seconds > *options.to_seconds) {
        throw UsageError("--from must not be later than --to");
    }
    return {tenths_of_microsecond(options.from_seconds), tenths_of_microsecond(options.to_seconds),
            options.thread};
}

// Runs a reading of the trace, turning its refusal into zm-host's message.
template <typename Read>
auto read_trace(const std::string& trace_file, Read read) {
    try {
        return read();
    } catch (const HostError&) {
        throw;
    } catch (const UnknownTraceThread& error) {
        throw UsageError(error.what());
    } catch (const std::runtime_error& error) {
        throw HostError(trace_file + " is not a trace file: " + error.what());
    }
}

int export_trace(const ExportOptions& options) {
    const TraceWindow window = window_of(options);
    RegularFile trace(options.trace_file, "trace file");
    std::optional<ReplacedFile> file;
    if (!options.output.empty()) {
        file.emplace(options.output, file_identity(options.trace_file));
    }
    std::ostream& out = file ? file->stream() : std::cout;
    // A progress line between JSON lines on the same terminal would garble both.
    const bool show_progress = file || isatty(STDOUT_FILENO) != 1;
    const uint64_t size = trace.size();
    ProgressBar progress(stderr, 2 * size, megabytes_unit);
    TraceReadProgress on_progress;
    if (show_progress && progress.enabled()) {
        on_progress = [&progress](uint64_t bytes_read) { progress.update(bytes_read); };
    }

    const uint64_t events = read_trace(options.trace_file, [&] {
        return write_chrome_trace(trace.stream(), out,
                                  std::filesystem::path(options.trace_file).stem().string(),
                                  on_progress, window);
    });
    if (on_progress) {
        progress.finish(2 * size);
    }
    if (!file) {
        return 0;
    }
    file->commit();
    std::cout << "Wrote " << events << " trace events to " << options.output
              << "; view it offline with speedscope (npm install -g speedscope; speedscope "
              << options.output << ") or online at https://ui.perfetto.dev\n";
    return 0;
}

int trace_stats(const StatsOptions& options) {
    RegularFile trace(options.trace_file, "trace file");
    const TraceStats stats =
        read_trace(options.trace_file, [&] { return collect_trace_stats(trace.stream()); });
    std::cout << (options.json ? json_text(trace_stats_json(stats)) + "\n"
                               : trace_stats_table(stats));
    return 0;
}

}  // namespace

TraceSubcommand add_trace_export_subcommand(CLI::App& app) {
    auto options = std::make_shared<ExportOptions>();
    CLI::App* command = app.add_subcommand(
        "trace-export",
        "Convert a trace file into Chrome trace-event JSON for speedscope or Perfetto UI");
    add_trace_file_option(command, &options->trace_file);
    command->add_option("-o,--output", options->output,
                        "Output file, replaced only once complete (default: standard output)");
    command
        ->add_option("--from", options->from_seconds,
                     "Export from this many seconds after the trace's first record")
        ->check(CLI::NonNegativeNumber);
    command
        ->add_option("--to", options->to_seconds,
                     "Export up to this many seconds after the trace's first record")
        ->check(CLI::NonNegativeNumber);
    command->add_option("--thread", options->thread,
                        "Export only this thread, by its label in the trace (AA, AB, ...)");
    return {command, [options] { return export_trace(*options); }};
}

TraceSubcommand add_trace_stats_subcommand(CLI::App& app) {
    auto options = std::make_shared<StatsOptions>();
    CLI::App* command = app.add_subcommand(
        "trace-stats",
        "Summarise a trace file: count, total, mean, p50, p99 and max duration of each scope, "
        "overall and per thread, and the messages by name");
    add_trace_file_option(command, &options->trace_file);
    command->add_flag("--json", options->json, "Print the summary as one JSON object");
    return {command, [options] { return trace_stats(*options); }};
}

}  // namespace zm_host
