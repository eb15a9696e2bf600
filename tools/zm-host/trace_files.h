// Where traces are: the one this process writes (`run --trace`) and the newest of the user's,
// which the trace subcommands read when no file is named.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace zm_host {

// The plug-in's trace file that this process has open for writing ("zm_trace.<module>.txt" or
// a numbered neighbour); the plug-in's writer opens it with its first batch, so this waits up to
// `patience` for it. Nothing when no trace file is open by then (the data directory could not
// be used, say).
std::optional<std::string> trace_file_of_this_process(std::chrono::milliseconds patience);

// The traces/ directory of the plug-in's data directory, by the plug-in's own rule (made when
// missing); throws std::filesystem::filesystem_error when there is none it can trust.
std::string traces_directory();

// Why no trace file was opened, in words: the directory the plug-in could not write in, or why
// there is no data directory it can trust.
std::string why_no_trace_file();

// The most recently modified trace file in the traces/ directory of the user's data directory:
// a regular file named "zm_trace.*.txt", owned by the user, in a directory that is the user's
// and that no one else can write. Throws HostError saying where it looked when there is none.
std::string newest_user_trace();

}  // namespace zm_host
