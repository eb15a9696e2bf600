// Durations of scopes and counts of messages in a trace file, streaming: `zm-host trace-stats`.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "trace_line_reader.h"

namespace zm_host {

// Durations in tenths of a microsecond, counted in buckets: exact up to 25.5 µs, above that in
// buckets of 1/128 of their value, so that a percentile read from them is within 0.4 % of the
// exact one. Memory grows with the logarithm of the longest duration, not with the count.
class DurationHistogram {
public:
    void add(int64_t tenth_us);
    void merge(const DurationHistogram& other);

    uint64_t count() const { return m_count; }
    int64_t total() const { return m_total; }
    int64_t max() const { return m_max; }
    // The duration at `fraction` (0.5 for the median) by the nearest rank, as the middle of its
    // bucket and within the shortest and longest duration seen. REQUIRES: count() > 0.
    int64_t percentile(double fraction) const;

private:
    std::vector<uint64_t> m_buckets;
    uint64_t m_count = 0;
    int64_t m_total = 0;
    int64_t m_min = 0;
    int64_t m_max = 0;
};

struct TraceStats {
    // By scope name: the durations of its matched begin-end pairs.
    std::map<std::string, DurationHistogram> scopes;
    // By thread label, then scope name.
    std::map<std::string, std::map<std::string, DurationHistogram>> thread_scopes;
    // By message name, messages and unmatched ends apart.
    std::map<std::string, uint64_t> messages;
    uint64_t unmatched_ends = 0;
    uint64_t unterminated_scopes = 0;  // still open when the trace ends
};

// Reads a trace file once, pairing begins and ends per thread as trace-export does (an end
// closes the innermost open scope of its thread when their names are equal). A duration is the
// end's "<-- N usec" when it has one, the difference of the two times otherwise. Memory stays
// bounded by the scope names, the threads' open scopes and the longest line. Throws
// std::runtime_error when the text holds neither a trace header nor a record, or a line longer
// than longest_trace_line_bytes.
TraceStats collect_trace_stats(std::istream& trace, const TraceReadProgress& progress = {});

// The statistics as tables: scopes overall, scopes per thread, messages.
std::string trace_stats_table(const TraceStats& stats);

// The statistics as one JSON object; durations in microseconds.
nlohmann::json trace_stats_json(const TraceStats& stats);

}  // namespace zm_host
