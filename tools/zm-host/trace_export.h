// Turns a trace file into a Chrome trace-event timeline, streaming: `zm-host trace-export`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <ostream>
#include <string>

namespace zm_host {

// The longest line a trace file may hold, line feed left out. A record's text line is at most
// 2047 bytes, but one cut at that length loses its line feed and runs into the next record, so
// a line holds room for hundreds of such records; a longer one is taken as damage (a tail of
// zero bytes after a crash, say) or as no trace at all.
constexpr size_t longest_trace_line_bytes = size_t{1} << 20;

// Called now and then with the bytes read so far; the trace is read twice, so the count ends
// at twice the trace's size.
using TraceReadProgress = std::function<void(uint64_t bytes_read)>;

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
// file survives the conversion to JSON numbers.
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
// longest_trace_line_bytes (naming its line number).
uint64_t write_chrome_trace(std::istream& trace, std::ostream& out, const std::string& process_name,
                            const TraceReadProgress& progress = {});

}  // namespace zm_host
