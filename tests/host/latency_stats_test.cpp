// Latency percentiles from the sketch against the exact nearest rank.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "latency_stats.h"

namespace zm_host {
namespace {

// Within the sketch's relative error of the exact nearest rank, the extremes exact.
TEST(LatencySketch, PercentilesWithinTheRelativeErrorOfTheNearestRank) {
    struct Case {
        std::vector<int64_t> latencies;
        LatencySummary exact;
    };
    // Filled from largest to smallest, so a percentile that relied on arrival order would come out
    // wrong.
    std::vector<int64_t> hundred;
    for (int64_t i = 100; i >= 1; --i) {
        hundred.push_back(i * 1000);
    }
    // The nearest rank of p99 among 1000 values is 990, still one of the 999 fast ones, so only
    // the maximum shows the slow one.
    std::vector<int64_t> one_slow(999, 20'000);
    one_slow.push_back(9'000'000'000);
    // For {0, 1, 2, 3}, p50 has rank 2, which is the value 1, and p90 has rank ceil(3.6) = 4,
    // which is 3.
    const Case cases[] = {
        {hundred, {50'000, 90'000, 99'000, 100'000}},
        {{7}, {7, 7, 7, 7}},
        {{0, 1, 2, 3}, {1, 3, 3, 3}},
        {one_slow, {20'000, 20'000, 20'000, 9'000'000'000}},
        {{1, 1'000'000'000'000, INT64_MAX}, {1'000'000'000'000, INT64_MAX, INT64_MAX, INT64_MAX}},
    };
    for (const Case& c : cases) {
        LatencySketch sketch;
        for (int64_t latency : c.latencies) {
            sketch.add(latency);
        }
        const LatencySummary s = sketch.summary();
        // The added half leaves room for rounding to a whole number, which matters for small
        // values, where the relative part shrinks towards zero.
        const auto near = [](int64_t expected) {
            return static_cast<double>(expected) * LatencySketch::relative_error + 0.5;
        };
        SCOPED_TRACE(c.latencies.size());
        EXPECT_NEAR(static_cast<double>(s.p50), static_cast<double>(c.exact.p50),
                    near(c.exact.p50));
        EXPECT_NEAR(static_cast<double>(s.p90), static_cast<double>(c.exact.p90),
                    near(c.exact.p90));
        EXPECT_NEAR(static_cast<double>(s.p99), static_cast<double>(c.exact.p99),
                    near(c.exact.p99));
        EXPECT_EQ(s.max, c.exact.max);
    }
    // With nothing added the maximum is 0.
    EXPECT_EQ(LatencySketch().summary().max, 0);
}

}  // namespace
}  // namespace zm_host
