// Forks at any moment return, and both processes go on reporting, tracing and running frames:
// each case runs fork_storm (several at once where it says so) under the trace settings given.
// A child either runs frames on what it inherited or configures, runs and frees every agent it
// inherited, on a model slow enough that the parent always has frames in flight at the fork.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"
#include "sanitized_build.h"
#include "temp_dir.h"

namespace {

struct StormCase {
    const char* label;
    const char* load;
    int threads;
    const char* trace_config;
    int processes;
    const char* child = "run-frames";
    const char* model = ZM_CLASSIFIER_MODEL;
};

const StormCase kCases[] = {
    {"ConfigureErrorsOneThread", "configure-errors", 1, "HailoRuntimeAgent = basic\n", 1},
    {"ConfigureErrorsFourThreads", "configure-errors", 4, "HailoRuntimeAgent = basic\n", 1},
    // Each thread takes its agent's configuration mutex again as soon as it lets it go.
    {"FortyEightThreadsConfigureBackToBack", "configures", 48, "HailoRuntimeAgent = basic\n", 1},
    {"ForwardFailsInsideTheLaunchLock", "launch-errors", 4, "HailoRuntimeAgent = basic\n", 1},
    {"FullTracingWithImmediateFlush", "frames", 8,
     "HailoRuntimeAgent = full\n__TraceImmediateFlush = yes\n", 3},
    {"FullTracing", "frames", 8, "HailoRuntimeAgent = full\n", 3},
    {"HalfTheFramesFail", "half-fail", 8, "HailoRuntimeAgent = detailed\n", 1},
    {"ChildReconfiguresAndFreesWhatOneThreadRan", "frames", 1, "HailoRuntimeAgent = basic\n", 1,
     "reconfigure-and-free", ZM_SLOW_MODEL},
    {"ChildReconfiguresAndFreesWhatEightThreadsRan", "frames", 8, "HailoRuntimeAgent = basic\n", 1,
     "reconfigure-and-free", ZM_SLOW_MODEL},
    {"ChildReconfiguresAndFreesWhileFramesFail", "half-fail", 8, "HailoRuntimeAgent = basic\n", 1,
     "reconfigure-and-free", ZM_SLOW_MODEL},
};

class ForkStorm : public testing::TestWithParam<StormCase> {};

TEST_P(ForkStorm, EveryForkReturnsAndBothProcessesGoOn) {
    // Its allocator takes no lock around fork(), so a child can find one held by a thread
    // that was allocating in the parent, which the storms do all the time.
    if (zm_test::kSanitizer == "address")
        GTEST_SKIP() << "AddressSanitizer's allocator is not safe across fork()";
    const StormCase& c = GetParam();
    // A child that configures anew starts runtime threads, whose stacks glibc hands out from
    // the parent's threads, which this ThreadSanitizer still counts as running ("dup thread
    // with used id").
    if (zm_test::kThreadSanitizer && std::string(c.child) == "reconfigure-and-free")
        GTEST_SKIP() << "ThreadSanitizer does not support new threads in a child that reuse the "
                        "stacks of the parent's";
    // The runtime's fork hook holds a lock per configured model, more than the 64 at once that
    // this ThreadSanitizer's deadlock detector can follow.
    if (zm_test::kThreadSanitizer && std::string(c.load) == "configures")
        GTEST_SKIP() << "ThreadSanitizer follows at most 64 locks held at once";
    zm_test::TempDir home;
    zm_test::write_trace_config(home.path(), c.trace_config);
    const std::string forks = std::to_string(zm_test::sized_for_build(30, 8));
    std::vector<int> statuses(static_cast<size_t>(c.processes), -2);
    std::vector<std::thread> runs;
    for (size_t p = 0; p < statuses.size(); ++p) {
        runs.emplace_back([&, p] {
            statuses[p] = zm_test::run_program(
                {ZM_FORK_STORM, c.load, std::to_string(c.threads), forks, c.child, c.model},
                {"HOME=" + home.path()}, std::chrono::seconds(240));
        });
    }
    for (std::thread& run : runs)
        run.join();
    for (size_t p = 0; p < statuses.size(); ++p)
        EXPECT_EQ(statuses[p], 0) << "process " << p << " (-1: it hung and was killed)";
}

INSTANTIATE_TEST_SUITE_P(Loads, ForkStorm, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<StormCase>& param) {
                             return std::string(param.param.label);
                         });

}  // namespace
