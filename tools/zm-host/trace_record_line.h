// One record line of a trace file, parsed back into its fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zm_trace_marks.h"
#include "zm_trace_scopes.h"

namespace zm_host {

// Begin, End or Message, as the writer's record types and marks have them.
using TraceRecordKind = ZMTrace::TraceType;

// A record line's fields as views into the line; they are valid while the line is.
struct TraceRecordView {
    int64_t time_tenth_us = 0;
    bool forced_flush = false;
    std::string_view thread;
    unsigned level = 0;
    TraceRecordKind kind = TraceRecordKind::Message;
    bool unmatched = false;
    std::string_view name;
    std::optional<std::string_view> message;
    std::optional<double> duration_us;
};

// One record line of a trace file, for example
//   [1704362400.123456.7 :       0.0] AA [2] / HailoRuntimeAgent::Configure
//   [1704362400.125001.0 :    1502.8] AA [2] \ HailoRuntimeAgent::Configure  <-- 1544.3 usec
struct TraceRecordLine {
    using Kind = TraceRecordKind;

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

// Reads the fields up to the name: whether the line is a record at all, its time, thread, level
// and kind. `tail` receives the rest ("name: message  <-- N usec"). Allocates nothing.
bool parse_trace_record_head(std::string_view line, TraceRecordView* record,
                             std::string_view* tail);

// Splits the tail of a record read by parse_trace_record_head into name, message and duration.
void split_trace_record_tail(std::string_view tail, TraceRecordView* record);

// Both steps: false when the line is not a record line.
bool parse_trace_record(std::string_view line, TraceRecordView* record);

// The record the line holds, or nothing when the line is not a record line.
std::optional<TraceRecordLine> parse_trace_record_line(const std::string& line);

// The scope of `open` (a thread's) that the end record `end` closes, as the writer paired them;
// null for an end the writer marked unmatched. `same_name(scope)` compares the scope's name with
// the end's.
template <typename Scope, typename SameName>
Scope* scope_closed_by(ZMTrace::OpenScopes<Scope>& open, const TraceRecordView& end,
                       SameName same_name) {
    return end.unmatched ? nullptr : open.closed_by(same_name);
}

}  // namespace zm_host
