#pragma once

// One record's line in the trace file; writer side.

#include <cstddef>
#include <cstdint>

#include "zm_trace.h"

namespace ZMTrace {

struct TextLineFields {
    const TraceRec* record;
    const char* label;    // two letters
    int64_t delta_ns;     // since the thread's previous record
    int nest;             // depth of the type mark, -1 for an unmatched End
    const char* message;  // null when the record has none
    bool matched_end;
    int64_t duration_ns;  // of a matched End
};

// Writes the line into `line` (kMessageMax bytes) and returns its length. Every line ends with a
// line feed; one that would be longer than 2047 bytes is cut, so that no record runs into the
// next. Produces what the format "%c%6lld.%08.1f :%10.1f] %2s [%1u] %s%*s %s%s%s\n" (and
// "  <-- %.1f usec\n" for a matched End) gives, without printf's cost per line, rounding included.
size_t text_line(char* line, const TextLineFields& fields);

}  // namespace ZMTrace
