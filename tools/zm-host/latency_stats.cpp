// The latency sketch: bucket indexes from logarithms, percentiles by walking the counts.
#include "latency_stats.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace zm_host {

namespace {

// 1.005 / 0.995, about 1.01005. The constants below are computed from this one at start-up in the
// order they are defined, so that order must stay.
const double bucket_growth =
    (1 + LatencySketch::relative_error) / (1 - LatencySketch::relative_error);
const double log_growth = std::log(bucket_growth);
// Bucket i holds the latencies in (growth^(i-1), growth^i]; latencies below 1 ns count as 1 ns.
const size_t bucket_count =
    static_cast<size_t>(std::ceil(std::log(static_cast<double>(INT64_MAX)) / log_growth)) + 1;

// 1000 ns gives ln(1000) / log_growth = 690.8, so bucket 691, whose middle is about 997 ns. A
// latency of 1 ns or less lands in bucket 0, and the upper clamp keeps the index inside the array
// despite rounding.
size_t bucket_of(int64_t latency_ns) {
    const double value = static_cast<double>(std::max<int64_t>(latency_ns, 1));
    return std::min(static_cast<size_t>(std::ceil(std::log(value) / log_growth)), bucket_count - 1);
}

// The value that is at most the relative error away from every latency of the bucket.
double middle_of(size_t bucket) {
    return 2 * std::pow(bucket_growth, static_cast<double>(bucket)) / (bucket_growth + 1);
}

// A failed exchange reloads current, so the loop compares again and gives up once another thread
// has stored a value at least as good.
template <typename Compare>
void keep_extreme(std::atomic<int64_t>& extreme, int64_t value, Compare better) {
    int64_t current = extreme.load(std::memory_order_relaxed);
    while (better(value, current) &&
           !extreme.compare_exchange_weak(current, value, std::memory_order_relaxed)) {
    }
}

}  // namespace

// The trailing () zeroes the counters; without it they could start with arbitrary values.
LatencySketch::LatencySketch() : m_buckets(new std::atomic<uint64_t>[bucket_count]()) {}

// Relaxed order is enough because the counters are independent of each other and summary() runs
// only after the adding threads are done.
void LatencySketch::add(int64_t latency_ns) {
    m_buckets[bucket_of(latency_ns)].fetch_add(1, std::memory_order_relaxed);
    m_count.fetch_add(1, std::memory_order_relaxed);
    keep_extreme(m_min, latency_ns, std::less<int64_t>());
    keep_extreme(m_max, latency_ns, std::greater<int64_t>());
}

int64_t LatencySketch::percentile(uint64_t count, int percent) const {
    // Nearest rank: ceil(percent/100 * count), counted from 1.
    const uint64_t rank =
        std::max<uint64_t>((count * static_cast<uint64_t>(percent) + 99) / 100, 1);
    // With 10 frames the 50th percentile has rank 5 and the 99th rank (990 + 99) / 100 = 10, the
    // slowest frame.
    uint64_t seen = 0;
    size_t bucket = 0;
    // The loop never steps past the last bucket, so the index is valid for middle_of even if the
    // counts fall short of the rank.
    for (; bucket + 1 < bucket_count; ++bucket) {
        seen += m_buckets[bucket].load(std::memory_order_relaxed);
        if (seen >= rank) {
            break;
        }
    }
    const double middle = middle_of(bucket);
    const int64_t fastest = m_min.load(std::memory_order_relaxed);
    const int64_t slowest = m_max.load(std::memory_order_relaxed);
    // A bucket's middle can lie outside the measured range: a single frame of 1000 ns has the
    // middle 997, and this returns the exact 1000 instead.
    if (middle <= static_cast<double>(fastest)) {
        return fastest;
    }
    return middle >= static_cast<double>(slowest) ? slowest
                                                  : static_cast<int64_t>(std::llround(middle));
}

LatencySummary LatencySketch::summary() const {
    LatencySummary summary;
    const uint64_t count = m_count.load(std::memory_order_relaxed);
    // Without frames m_min still holds INT64_MAX, so no percentile may be computed from it.
    if (count == 0) {
        return summary;
    }
    summary.p50 = percentile(count, 50);
    summary.p90 = percentile(count, 90);
    summary.p99 = percentile(count, 99);
    summary.max = m_max.load(std::memory_order_relaxed);
    return summary;
}

}  // namespace zm_host
