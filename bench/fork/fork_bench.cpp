// How long fork() takes to return in the parent while the plug-in is busy, against an idle
// fork. Each iteration forks once; the child ends at once. Reported per scenario: the median
// and the 99th percentile of the iterations' fork latencies, in microseconds. Run the
// scenarios interleaved to compare them:
//   fork_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "fork_scenarios.h"
#include "zm_trace.h"

ZM_TRACE_GROUP_DECLARE(HailoRuntimeAgent);

namespace {

const std::string kModel = ZM_CLASSIFIER_MODEL;

// Full tracing with a flush at every record keeps the writer busy for as long as it is set.
class BusyWriter {
public:
    explicit BusyWriter(bool on) : m_on(on) {
        if (m_on)
            set(ZMTrace::Level::Full, true);
    }
    ~BusyWriter() {
        if (m_on)
            set(0, false);
    }
    BusyWriter(const BusyWriter&) = delete;
    BusyWriter& operator=(const BusyWriter&) = delete;

private:
    static void set(unsigned level, bool flush) {
        __atomic_store_n(&__zm_trace_HailoRuntimeAgent, level, __ATOMIC_RELAXED);
        manageTracingFacility(nullptr)->immediateFlush = flush;
    }
    bool m_on;
};

double percentile(std::vector<double>& values, double q) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1))];
}

void BM_ForkLatency(benchmark::State& state, fork_test::Load load, unsigned threads,
                    bool busy_writer) {
    const BusyWriter writer(busy_writer);
    const fork_test::Busy busy(load, threads, kModel);
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = fork();
        if (child == 0)
            _exit(0);
        const auto end = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        micros.push_back(seconds * 1e6);
        int status = 0;
        waitpid(child, &status, 0);
    }
    if (!micros.empty()) {
        state.counters["p50_us"] = percentile(micros, 0.5);
        state.counters["p99_us"] = percentile(micros, 0.99);
    }
    if (busy.wrong() != 0)
        state.SkipWithError("calls of the load went wrong");
}

constexpr int kForks = 300;

BENCHMARK_CAPTURE(BM_ForkLatency, Idle, fork_test::Load::Idle, 0, false)
    ->UseManualTime()
    ->Iterations(kForks)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ForkLatency, BusyWriter, fork_test::Load::Frames, 8, true)
    ->UseManualTime()
    ->Iterations(kForks)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ForkLatency, ErrorsReported, fork_test::Load::ConfigureErrors, 4, false)
    ->UseManualTime()
    ->Iterations(kForks)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ForkLatency, HalfTheFramesFail, fork_test::Load::HalfFail, 8, false)
    ->UseManualTime()
    ->Iterations(kForks)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
