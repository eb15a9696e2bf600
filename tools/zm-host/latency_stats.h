#pragma once

#include <cstdint>
#include <vector>

namespace zm_host {

// Latency percentiles of one run, in nanoseconds. All zero for a run without frames.
struct LatencySummary {
    int64_t p50 = 0;
    int64_t p90 = 0;
    int64_t p99 = 0;
    int64_t max = 0;
};

// Nearest-rank percentiles: the reported value is always one that was measured, so a p99 of a
// few hundred frames shows a real slow frame rather than an interpolation between two.
LatencySummary summarise_latencies(std::vector<int64_t> latencies_ns);

}  // namespace zm_host
