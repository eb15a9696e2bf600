// Latency percentiles of `zm-host run`, kept in fixed memory however many frames run.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace zm_host {

// Latency percentiles of one run, in nanoseconds. All zero for a run without frames.
struct LatencySummary {
    int64_t p50 = 0;
    int64_t p90 = 0;
    int64_t p99 = 0;
    int64_t max = 0;
};

// A streaming quantile sketch: each latency only counts in a logarithmic bucket, the buckets
// growing by a factor of (1 + e) / (1 - e) with e = 0.5 %, so about 4400 counters (35 KB) cover
// 1 ns to 292 years and a run of 10^8 frames needs no 800 MB of samples. A percentile is the
// nearest rank's bucket, reported as the bucket's middle: within 0.5 % of the exact
// nearest-rank value, and never below the fastest or above the slowest frame, which are kept
// exactly (so the maximum is exact).
class LatencySketch {
public:
    static constexpr double relative_error = 0.005;

    LatencySketch();

    // Safe to call from several threads at once.
    void add(int64_t latency_ns);
    // REQUIRES: no add() runs at the same time.
    LatencySummary summary() const;

private:
    int64_t percentile(uint64_t count, int percent) const;

    std::unique_ptr<std::atomic<uint64_t>[]> m_buckets;
    std::atomic<uint64_t> m_count{0};
    std::atomic<int64_t> m_min{INT64_MAX};
    std::atomic<int64_t> m_max{0};
};

}  // namespace zm_host
