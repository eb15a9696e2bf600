#pragma once

// Figures of a benchmark run taken over the whole run, from the first thread's first frame to
// the last thread's last frame, instead of from each thread's own average, which overstates
// throughput whenever threads are served unfairly. Besides frames per second it reports the
// frame latency percentiles, the minor page faults per frame and the CPU time per thread.
//
// Use: one static WholeRun per benchmark function; in each thread
//     WholeRun::Thread thread = run.join(state);
//     for (auto _ : state) { const auto frame = thread.time_frame(); ... }
//     run.leave(state, thread);
// The last thread to leave a run publishes the counters "frames_per_s", "p50_us", "p99_us",
// "minflt_per_frame", "cpu_per_thread" (cores) and "cpu_us_per_frame" (of the whole process) and
// readies the object for the next run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

namespace bench {

class WholeRun {
public:
    using Clock = std::chrono::steady_clock;

    class Thread {
    public:
        // Times one frame from its construction to its end of scope.
        class Frame {
        public:
            explicit Frame(Thread& thread) : m_thread(thread), m_start(Clock::now()) {}
            ~Frame() { m_thread.record(m_start, Clock::now()); }
            Frame(const Frame&) = delete;
            Frame& operator=(const Frame&) = delete;

        private:
            Thread& m_thread;
            Clock::time_point m_start;
        };

        Frame time_frame() { return Frame(*this); }

    private:
        friend class WholeRun;
        explicit Thread(int64_t expected_frames);
        void record(Clock::time_point start, Clock::time_point end);

        std::vector<int64_t> m_latencies_ns;
        Clock::time_point m_first_start = Clock::time_point::max();
        Clock::time_point m_last_end = Clock::time_point::min();
    };

    Thread join(benchmark::State& state);
    void leave(benchmark::State& state, Thread& thread);

private:
    void publish(benchmark::State& state);

    std::mutex m_mutex;
    int m_joined = 0;
    int m_left = 0;
    long m_faults_at_start = 0;
    double m_cpu_seconds_at_start = 0;
    Clock::time_point m_first_start = Clock::time_point::max();
    Clock::time_point m_last_end = Clock::time_point::min();
    std::vector<int64_t> m_latencies_ns;
};

}  // namespace bench
