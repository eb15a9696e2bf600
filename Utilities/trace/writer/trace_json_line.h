#pragma once

// The JSON copy of a record on standard output; writer side.

#include <cstdint>
#include <string>

#include "zm_trace.h"

namespace ZMTrace {

// Builds the JSON line (ending in a line feed) for record `record` of the thread labelled
// `label` into `line`. `message` is null when the record has none; `duration_ns` is used for End
// records (0 when unmatched). Every string value is escaped; a message goes under "body" only when
// it is a JSON object, otherwise under "details" as a string.
void build_json_line(std::string& line, const TraceRec& record, const char* label,
                     const char* message, int64_t duration_ns, int64_t wall_clock_offset);

}  // namespace ZMTrace
