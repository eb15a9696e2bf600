// Turns a trace file into a Chrome trace-event timeline, streaming: `zm-host trace-export`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "trace_line_reader.h"

namespace zm_host {

// Which records to export: a time window in tenths of a microsecond from the trace's earliest
// record, and one thread label; unset, everything.
struct TraceWindow {
    std::optional<int64_t> from_tenth_us;
    std::optional<int64_t> to_tenth_us;
    std::optional<std::string> thread;
};

// Writes the text of a trace file (header, record lines, statistics section, footer; several
// files concatenated are fine) to `out` as Chrome trace-event JSON, which Perfetto UI,
// speedscope and chrome://tracing open: per thread a begin and an end event for each scope, an
// instant event for each message, thread names as metadata events, and header and statistics
// under "metadata". Returns the number of events written.
//
// Memory stays bounded by the open scopes of the threads and the longest line, whatever the size
// of the trace: a first pass finds the earliest time, a second one writes each event as its
// record is read. A message keeps at most longest_trace_line_bytes with its continuation lines.
// Times are microseconds from the earliest record, so that the one-decimal precision of the
// file survives the conversion to JSON numbers. The progress callback sees the bytes read over
// both passes, ending at twice the trace's size.
//
// With a window, a scope is written when it begins inside the window, with its end wherever
// that lies, and a message or an unmatched end when it lies inside; times stay those of the
// whole trace, and a thread gets its name event with its first event written.
//
// Viewers take a slice's name and arguments as its identity, so an end event repeats its begin
// event's arguments (the message, if any) and nothing else. What differs from record to record
// goes into the category: the trace group, "level<N>", and the marks "forced_flush" (timing
// distorted by a flush), "unterminated" (a scope still open when the trace ends, closed at its
// last time) and "unmatched_end" (an end without a begin in this text, written as an instant
// event). The duration is left out: it is the end's time minus the begin's.
//
// REQUIRES: `trace` can seek back to its start. Throws std::runtime_error, before writing
// anything, when the text holds neither a trace header nor a record, or a line longer than
// longest_trace_line_bytes (naming its line number), and UnknownTraceThread when the window's
// thread has no record in the trace.
uint64_t write_chrome_trace(std::istream& trace, std::ostream& out, const std::string& process_name,
                            const TraceReadProgress& progress = {}, const TraceWindow& window = {});

// A window's thread that the trace does not hold; the text lists the threads it does hold.
class UnknownTraceThread : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace zm_host
