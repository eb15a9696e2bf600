/*
 * Gathers frame timings from several benchmark threads and turns them into counters for the run as
 * a whole. Each thread records into its own Thread object without locking; the mutex is taken only
 * in join and leave. The first join takes the process's fault and CPU baseline, and each leave
 * merges one thread's latencies and time bounds into the shared totals. The leave that brings the
 * count up to state.threads() publishes and resets, so every thread must join and leave exactly
 * once per run.
 */
#include "whole_run.h"

#include <sys/resource.h>

#include <algorithm>

namespace bench {

namespace {

struct ProcessUsage {
    long minor_faults;
    double cpu_seconds;
};

ProcessUsage process_usage() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
    };
    return {usage.ru_minflt, seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

// The latency below which `fraction` of the values lie, in microseconds; reorders the values.
double percentile_us(std::vector<int64_t>& latencies_ns, double fraction) {
    if (latencies_ns.empty()) {
        return 0;
    }
    // The rank is truncated: for 10 values and 0.99, 0.99 * 9 = 8.91 gives index 8, the second
    // largest.
    const auto rank = static_cast<size_t>(fraction * static_cast<double>(latencies_ns.size() - 1));
    std::nth_element(latencies_ns.begin(), latencies_ns.begin() + static_cast<ptrdiff_t>(rank),
                     latencies_ns.end());
    return static_cast<double>(latencies_ns[rank]) * 1e-3;
}

}  // namespace

WholeRun::Thread::Thread(int64_t expected_frames) {
    // Reserving up front keeps reallocations and their page faults out of the measured run, as
    // long as the thread records no more frames than expected.
    m_latencies_ns.reserve(static_cast<size_t>(expected_frames));
}

void WholeRun::Thread::record(Clock::time_point start, Clock::time_point end) {
    m_first_start = std::min(m_first_start, start);
    // A thread's frames end in order on a steady clock, so the latest end needs no max.
    m_last_end = end;
    m_latencies_ns.push_back(
        std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
}

WholeRun::Thread WholeRun::join(benchmark::State& state) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_joined++ == 0) {
        const ProcessUsage usage = process_usage();
        m_faults_at_start = usage.minor_faults;
        m_cpu_seconds_at_start = usage.cpu_seconds;
    }
    return Thread(static_cast<int64_t>(state.max_iterations));
}

void WholeRun::leave(benchmark::State& state, Thread& thread) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_first_start = std::min(m_first_start, thread.m_first_start);
    m_last_end = std::max(m_last_end, thread.m_last_end);
    m_latencies_ns.insert(m_latencies_ns.end(), thread.m_latencies_ns.begin(),
                          thread.m_latencies_ns.end());
    if (++m_left == state.threads()) {
        publish(state);
        m_joined = 0;
        m_left = 0;
        m_first_start = Clock::time_point::max();
        m_last_end = Clock::time_point::min();
        m_latencies_ns.clear();
    }
}

// REQUIRES: m_mutex held, every thread of the run has left.
void WholeRun::publish(benchmark::State& state) {
    const ProcessUsage usage = process_usage();
    const auto frames = static_cast<double>(m_latencies_ns.size());
    const double span = std::chrono::duration<double>(m_last_end - m_first_start).count();
    // Without frames or elapsed time the divisions below have no meaning, so no counters are set.
    if (frames == 0 || span <= 0) {
        return;
    }
    // Counters of all threads are summed; only this thread sets these.
    state.counters["frames_per_s"] = frames / span;
    state.counters["p50_us"] = percentile_us(m_latencies_ns, 0.50);
    state.counters["p99_us"] = percentile_us(m_latencies_ns, 0.99);
    state.counters["minflt_per_frame"] =
        static_cast<double>(usage.minor_faults - m_faults_at_start) / frames;
    // For example, 4 CPU seconds over a 2 s span with 4 threads give 0.5.
    state.counters["cpu_per_thread"] =
        (usage.cpu_seconds - m_cpu_seconds_at_start) / (span * state.threads());
    state.counters["cpu_us_per_frame"] =
        (usage.cpu_seconds - m_cpu_seconds_at_start) / frames * 1e6;
}

}  // namespace bench
