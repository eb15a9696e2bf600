#include "latency_stats.h"

#include <algorithm>

namespace zm_host {

namespace {

int64_t nearest_rank(const std::vector<int64_t>& sorted, int percent) {
    // Rank ceil(percent/100 * n), counted from 1.
    const size_t rank = (sorted.size() * static_cast<size_t>(percent) + 99) / 100;
    return sorted[std::max<size_t>(rank, 1) - 1];
}

}  // namespace

LatencySummary summarise_latencies(std::vector<int64_t> latencies_ns) {
    LatencySummary summary;
    if (latencies_ns.empty()) {
        return summary;
    }
    std::sort(latencies_ns.begin(), latencies_ns.end());
    summary.p50 = nearest_rank(latencies_ns, 50);
    summary.p90 = nearest_rank(latencies_ns, 90);
    summary.p99 = nearest_rank(latencies_ns, 99);
    summary.max = latencies_ns.back();
    return summary;
}

}  // namespace zm_host
