// What waiting costs: processor time of recording threads that wait for room while the writer
// is stalled, and how much longer fork() takes while a slowed writer is busy. Both are
// measured per event and given as percentiles.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "zm_trace.h"

namespace {

using Clock = std::chrono::steady_clock;
using ZMTrace::TracingFacility;

// A trace output that takes `delay` for every write, as a slow disk does, and keeps nothing.
class SlowOutput : public std::streambuf {
public:
    explicit SlowOutput(std::chrono::microseconds delay) : m_delay(delay) {}

protected:
    std::streamsize xsputn(const char*, std::streamsize count) override {
        std::this_thread::sleep_for(m_delay);
        return count;
    }
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }

private:
    std::chrono::microseconds m_delay;
};

// A facility of its own per benchmark, writing to `output` rather than to a file.
struct BenchFacility {
    explicit BenchFacility(std::streambuf* output) : out(output) {
        facility->useOwnStream = false;
        facility->outStream = &out;
    }
    std::ostream out;
    std::unique_ptr<TracingFacility> facility = std::make_unique<TracingFacility>();
};

double percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[at];
}

double thread_cpu_seconds() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// range(0) threads wait for room while the writer is stalled for one second: with the ring
// full (range(1) 0: scope records) or the arena full as well (range(1) 1: messages, which also
// wait for the spin flag or for the thread that stores them). Counters: each waiting thread's
// processor time as a share of one core over its wait, p50 and max.
void BM_WaitingThreadCpu(benchmark::State& state) {
    const int waiters = static_cast<int>(state.range(0));
    const bool messages = state.range(1) != 0;
    std::vector<double> shares;
    for (auto _ : state) {
        SlowOutput output(std::chrono::microseconds(0));
        BenchFacility bench(&output);
        TracingFacility& f = *bench.facility;
        f.traceDo(ZMTrace::Message, "Bench::start", 1, nullptr, 0);
        std::vector<std::thread> threads;
        std::vector<double> cpu(static_cast<size_t>(waiters));
        std::vector<double> wall(static_cast<size_t>(waiters));
        {
            std::lock_guard<std::mutex> stall(f.mutex);
            for (size_t i = 0; i + 1 < f.ringCapacity - 1; ++i)
                f.traceDo(ZMTrace::Message, "Bench::filler", 1, nullptr, 0);
            for (int t = 0; t < waiters; ++t) {
                threads.emplace_back([&, t] {
                    const double cpu_start = thread_cpu_seconds();
                    const Clock::time_point start = Clock::now();
                    if (messages)
                        f.tracePrintfDo(ZMTrace::Message, "Bench::waiting", 1, "%s", "text");
                    else
                        f.traceDo(ZMTrace::Message, "Bench::waiting", 1, nullptr, 0);
                    wall[static_cast<size_t>(t)] =
                        std::chrono::duration<double>(Clock::now() - start).count();
                    cpu[static_cast<size_t>(t)] = thread_cpu_seconds() - cpu_start;
                });
            }
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        for (std::thread& thread : threads)
            thread.join();
        for (size_t t = 0; t < cpu.size(); ++t)
            shares.push_back(cpu[t] / std::max(wall[t], 1e-9));
    }
    state.counters["core_share_p50"] = percentile(shares, 0.5);
    state.counters["core_share_max"] = percentile(shares, 1.0);
}

// fork() timed in the parent, from the call to its return, with the writer idle (range(0) 0)
// or busy with batches at 200 us a write (range(0) 1), which a thread keeps filling. Counters:
// p50, p99 and max in milliseconds.
void BM_ForkLatency(benchmark::State& state) {
    const bool busy = state.range(0) != 0;
    SlowOutput output(std::chrono::microseconds(busy ? 200 : 0));
    BenchFacility bench(&output);
    TracingFacility& f = *bench.facility;
    f.traceDo(ZMTrace::Message, "Bench::start", 1, nullptr, 0);
    std::atomic<bool> stop{false};
    std::thread recorder;
    if (busy) {
        recorder = std::thread([&] {
            while (!stop.load())
                f.traceDo(ZMTrace::Message, "Bench::busy", 1, nullptr, 0);
        });
        // Until the writer is inside a large batch.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::vector<double> milliseconds;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const pid_t child = fork();
        if (child == 0)
            _exit(0);
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(elapsed);
        milliseconds.push_back(elapsed * 1e3);
        int status = 0;
        waitpid(child, &status, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop = true;
    if (recorder.joinable())
        recorder.join();
    state.counters["p50_ms"] = percentile(milliseconds, 0.5);
    state.counters["p99_ms"] = percentile(milliseconds, 0.99);
    state.counters["max_ms"] = percentile(milliseconds, 1.0);
}

}  // namespace

BENCHMARK(BM_WaitingThreadCpu)
    ->Args({4, 0})
    ->Args({32, 0})
    ->Args({4, 1})
    ->Args({32, 1})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForkLatency)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
