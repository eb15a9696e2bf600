// Options of the trace subcommands, their output (a file replaced whole, or standard output) and
// the messages for traces that are refused.
#include "trace_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "host_error.h"
#include "interrupt.h"
#include "json_text.h"
#include "progress_bar.h"
#include "regular_file.h"
#include "replaced_file.h"
#include "trace_export.h"
#include "trace_files.h"
#include "trace_stats.h"

namespace zm_host {

namespace {

// Binds the command line of the two trace commands to a CommandLine, and runs each command from
// it. Both open the trace as a RegularFile and read it inside read_trace(), which sorts the
// exceptions of a reading into usage errors and host errors. The export first checks its window,
// then opens the trace, arms the SIGINT handling and creates the output, in that order. While it
// runs, the progress callback doubles as the place where an interruption is noticed. The output is
// committed only after the whole trace has been converted.
constexpr double tenth_us_per_second = 1e7;

CLI::Option* add_trace_file_option(CLI::App& command, std::string& trace_file) {
    return command
        .add_option("TRACE_FILE", trace_file,
                    "Trace file (default: your newest, in ~/.local/share/Zelmora/traces/)")
        ->check(CLI::ExistingFile);
}

// --from and --to: seconds, said in words for a text that is none (CLI11's own check prints
// the whole range of a double, 309 digits).
CLI::Validator seconds_of_zero_or_more() {
    return CLI::Validator(
        [](const std::string& text) -> std::string {
            char* end = nullptr;
            errno = 0;
            const double value = std::strtod(text.c_str(), &end);
            if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value) ||
                value < 0) {
                return "expected seconds, a number of 0 or more such as 2.5, got '" + text + "'";
            }
            return "";
        },
        "SECONDS");
}

// The command line with the trace file to read: the one named, else the user's newest, which
// is named on standard error so that the user knows which was read.
CommandLine with_trace_file(const CommandLine& given) {
    CommandLine line = given;
    if (line.trace_file.empty()) {
        line.trace_file = newest_user_trace();
        std::cerr << "zm-host: reading the newest trace, " << line.trace_file << '\n';
    }
    return line;
}

// stat() follows symbolic links, so the result describes the file that the path leads to, not the
// link.
struct stat file_identity(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        throw HostError("cannot open trace file " + path + ": " + std::strerror(errno));
    }
    return status;
}

// An unset bound stays unset, which leaves that side of the window open. Rounding to the nearest
// tenth keeps a product just below a whole number from losing a tenth: 0.1 s becomes 1000000.
std::optional<int64_t> tenths_of_microsecond(const std::optional<double>& seconds) {
    if (!seconds) {
        return std::nullopt;
    }
    return std::llround(*seconds * tenth_us_per_second);
}

TraceWindow window_of(const CommandLine& line) {
    // Equal bounds pass, and one bound alone has nothing to be compared with.
    if (line.trace_from && line.trace_to && *line.trace_from > *line.trace_to) {
        throw UsageError("--from must not be later than --to");
    }
    return {tenths_of_microsecond(line.trace_from), tenths_of_microsecond(line.trace_to),
            line.trace_thread};
}

// Runs a reading of the trace, turning its refusal into zm-host's message.
template <typename Read>
auto read_trace(const std::string& trace_file, Read read) {
    try {
        // Handlers are tried in order, so UnknownTraceThread, itself a std::runtime_error, must be
        // caught before the general case. ExportInterrupted has no base class and passes through
        // all three.
        return read();
    } catch (const HostError&) {
        throw;
    } catch (const UnknownTraceThread& error) {
        throw UsageError(error.what());
    } catch (const std::runtime_error& error) {
        throw HostError(trace_file + " is not a trace file: " + error.what());
    }
}

// A signal that stops an export to a file: the export stops at the next megabyte read.
struct ExportInterrupted {};

}  // namespace

int trace_export_command(const CommandLine& given) {
    const CommandLine line = with_trace_file(given);
    const TraceWindow window = window_of(line);
    RegularFile trace(line.trace_file, "trace file");
    // Before the temporary file exists, so that none of these signals can end the process and
    // leave it: the export stops, the temporary file goes, and the output stays as it was.
    std::optional<StopOnSignals> stop;
    std::optional<ReplacedFile> file;
    if (!line.trace_output.empty()) {
        stop.emplace({SIGINT, SIGTERM, SIGHUP});
        file.emplace(line.trace_output, file_identity(line.trace_file));
    }
    std::ostream& out = file ? file->stream() : std::cout;
    const uint64_t size = trace.size();
    // The file is read twice, a scan and then the export: the bar shows both readings in the
    // file's own megabytes, so that its total is the file's size.
    ProgressBar progress(stderr, size, megabytes_unit);
    // A progress line between JSON lines on the same terminal would garble both.
    const bool show_progress = (file || isatty(STDOUT_FILENO) != 1) && progress.enabled();
    TraceReadProgress on_progress;
    if (show_progress || file) {
        on_progress = [&](uint64_t bytes_read) {
            if (stop && StopOnSignals::requested()) {
                throw ExportInterrupted{};
            }
            if (show_progress) {
                progress.update(bytes_read / 2);
            }
        };
    }

    uint64_t events = 0;
    try {
        events = read_trace(line.trace_file, [&] {
            return write_chrome_trace(trace.stream(), out,
                                      std::filesystem::path(line.trace_file).stem().string(),
                                      on_progress, window);
        });
        if (stop && StopOnSignals::requested()) {
            throw ExportInterrupted{};
        }
    } catch (const ExportInterrupted&) {
        file.reset();
        std::cerr << (show_progress ? "\n" : "") << "zm-host: trace-export interrupted; "
                  << line.trace_output << " was left as it was\n";
        return exit_status_for(StopOnSignals::received());
    }
    if (show_progress) {
        progress.finish(size);
    }
    if (!file) {
        return 0;
    }
    file->commit();
    std::cout << "Wrote " << events << " trace events to " << line.trace_output
              << "; view it offline with speedscope (npm install -g speedscope; speedscope "
              << line.trace_output << ") or online at https://ui.perfetto.dev\n";
    return 0;
}

int trace_stats_command(const CommandLine& given) {
    const CommandLine line = with_trace_file(given);
    RegularFile trace(line.trace_file, "trace file");
    const TraceStats stats =
        read_trace(line.trace_file, [&] { return collect_trace_stats(trace.stream()); });
    std::cout << (line.json ? json_text(trace_stats_json(stats)) + "\n" : trace_stats_table(stats));
    return 0;
}

void add_trace_export_options(CLI::App& command, CommandLine& line) {
    add_trace_file_option(command, line.trace_file);
    command.add_option("-o,--output", line.trace_output,
                       "Output file, replaced only once complete (default: standard output)");
    command
        .add_option("--from", line.trace_from,
                    "Export from this many seconds after the trace's first record")
        ->check(seconds_of_zero_or_more());
    command
        .add_option("--to", line.trace_to,
                    "Export up to this many seconds after the trace's first record")
        ->check(seconds_of_zero_or_more());
    command.add_option("--thread", line.trace_thread,
                       "Export only this thread, by its label in the trace (AA, AB, ...)");
}

void add_trace_stats_options(CLI::App& command, CommandLine& line) {
    add_trace_file_option(command, line.trace_file);
    command.add_flag("--json", line.json, "Print the summary as one JSON object");
}

}  // namespace zm_host
