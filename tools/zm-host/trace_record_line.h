// One record line of a trace file, parsed back into its fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zm_host {

// One record line of a trace file, for example
//   [1704362400.123456.7 :       0.0] AA [2] / HailoRuntimeAgent::Configure
//   [1704362400.125001.0 :    1502.8] AA [2] \ HailoRuntimeAgent::Configure  <-- 1544.3 usec
struct TraceRecordLine {
    enum class Kind { Begin, End, Message };

    int64_t time_tenth_us = 0;  // the timestamp in tenths of a microsecond, exact
    bool forced_flush = false;  // '*' in the first column: timing distorted by a forced flush
    std::string thread;         // the writer's two-letter thread label
    unsigned level = 0;
    Kind kind = Kind::Message;
    bool unmatched = false;  // '?': the writer found no begin for this end
    std::string name;
    std::optional<std::string> message;
    std::optional<double> duration_us;  // the "<-- N usec" of a matched end
};

// The record the line holds, or nothing when the line is not a record line.
std::optional<TraceRecordLine> parse_trace_record_line(const std::string& line);

}  // namespace zm_host
