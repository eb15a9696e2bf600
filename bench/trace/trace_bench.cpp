// Recording cost of trace points against the floor of what a record must do, the writer's
// speed, and spdlog's async logger for comparison. Recording is timed in bursts that fit the
// ring; the writer drains between bursts outside the timed region, so that the figures are the
// recording cost and not the writer's speed. BM_FloorSharedRing is the scope floor with the
// facility's one shared ring, which tells how much of the gap at many threads the shared ring
// itself costs.
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "zm_trace.h"

namespace {

using Clock = std::chrono::steady_clock;
using ZMTrace::TracingFacility;

constexpr int kMaxThreads = 8;
constexpr int kRecordsPerBurst = 1000;  // per thread; 8 threads stay below the ring's 9999
// Messages must also fit the text arena: 8 threads x 1000 messages of this size would not, and
// the burst would then time the writer.
constexpr char kNode[] = "input_layer1";
constexpr size_t kMessageBytes = sizeof("Node name: ") - 1 + sizeof kNode;
constexpr int kMessagesPerBurst =
    static_cast<int>((TracingFacility::kArenaCapacity - TracingFacility::kMessageMax) /
                     (kMaxThreads * kMessageBytes));
static_assert(kMessagesPerBurst <= kRecordsPerBurst, "the floor's ring holds a burst");

// The benchmark writes its trace file and spdlog's file under a temporary HOME.
struct BenchHome {
    std::string path;
    BenchHome() {
        char pattern[] = "/tmp/zm-trace-bench-XXXXXX";
        path = mkdtemp(pattern);
        setenv("HOME", path.c_str(), 1);
    }
    ~BenchHome() { std::filesystem::remove_all(path); }
};
BenchHome& bench_home() {
    static BenchHome home;
    return home;
}

TracingFacility& facility() {
    bench_home();
    static TracingFacility* const instance = new TracingFacility();
    return *instance;
}

unsigned group_on = ZMTrace::Level::Full;
unsigned group_off = ZMTrace::Level::None;

// Threads of one benchmark meet here between bursts.
class Barrier {
public:
    void wait(int parties) {
        const int generation = m_generation.load();
        if (m_arrived.fetch_add(1) + 1 == parties) {
            m_arrived = 0;
            m_generation.fetch_add(1);
            return;
        }
        while (m_generation.load() == generation)
            std::this_thread::yield();
    }

private:
    std::atomic<int> m_arrived{0};
    std::atomic<int> m_generation{0};
};
Barrier barrier;

void wake_writer_and_wait_drained(TracingFacility& f) {
    f.ensureThreadRuns();
    {
        std::lock_guard<std::mutex> lock(f.mutex);
        f.wakeup.notify_one();
    }
    while (f.ringReadIndex.load() < f.ringWriteIndex.load())
        std::this_thread::yield();
}

// The span of one burst over all its threads: from the first thread's start to the last one's
// finish, in steady-clock nanoseconds.
std::atomic<int64_t> burst_first_start{INT64_MAX};
std::atomic<int64_t> burst_last_finish{INT64_MIN};

int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

void lower_to(std::atomic<int64_t>& bound, int64_t value) {
    int64_t seen = bound.load();
    while (value < seen && !bound.compare_exchange_weak(seen, value)) {
    }
}

void raise_to(std::atomic<int64_t>& bound, int64_t value) {
    int64_t seen = bound.load();
    while (value > seen && !bound.compare_exchange_weak(seen, value)) {
    }
}

// Runs `burst` (`records_per_burst` records per thread) per iteration, timing only the burst;
// `drain` runs on thread 0 between bursts while the other threads wait. Each iteration's time
// is the burst's span over all threads, so that a thread that ran alone while others waited
// does not count as parallel work.
// Counters: records_per_s (all threads' records over the summed spans), records_per_s_p50
// (over the median span: on a shared machine a burst whose threads were preempted says little
// about the code) and ns_per_record (the summed spans per record of one thread).
template <typename Burst, typename Drain>
void run_bursts(benchmark::State& state, int records_per_burst, Burst burst, Drain drain) {
    double seconds = 0;
    std::vector<double> spans;
    for (auto _ : state) {
        barrier.wait(state.threads());
        const int64_t start = steady_ns();
        burst();
        const int64_t finish = steady_ns();
        lower_to(burst_first_start, start);
        raise_to(burst_last_finish, finish);
        barrier.wait(state.threads());
        const double span =
            static_cast<double>(burst_last_finish.load() - burst_first_start.load()) * 1e-9;
        seconds += span;
        spans.push_back(span);
        state.SetIterationTime(span);
        barrier.wait(state.threads());
        if (state.thread_index() == 0) {
            burst_first_start = INT64_MAX;
            burst_last_finish = INT64_MIN;
            drain();
        }
        barrier.wait(state.threads());
    }
    const double records = static_cast<double>(state.iterations()) * records_per_burst;
    // Every thread sets the same figures; averaging over threads keeps them as they are.
    state.counters["ns_per_record"] =
        benchmark::Counter(seconds * 1e9 / records, benchmark::Counter::kAvgThreads);
    state.counters["records_per_s"] =
        benchmark::Counter(records * state.threads() / seconds, benchmark::Counter::kAvgThreads);
    const auto median = spans.begin() + static_cast<std::ptrdiff_t>(spans.size() / 2);
    std::nth_element(spans.begin(), median, spans.end());
    state.counters["records_per_s_p50"] = benchmark::Counter(
        records_per_burst * state.threads() / *median, benchmark::Counter::kAvgThreads);
}

void BM_TraceDisabled(benchmark::State& state) {
    TracingFacility* const f = &facility();
    for (auto _ : state) {
        ZMTrace::Tracer tracer(f, &group_off, "Bench::disabled", ZMTrace::Level::Basic, nullptr);
    }
}

void BM_TraceScope(benchmark::State& state) {
    TracingFacility* const f = &facility();
    f->ensureThreadRuns();
    run_bursts(
        state, kRecordsPerBurst,
        [f] {
            for (int i = 0; i < kRecordsPerBurst / 2; ++i) {
                ZMTrace::Tracer tracer(f, &group_on, "Bench::scope", ZMTrace::Level::Basic,
                                       nullptr);
            }
        },
        [f] { wake_writer_and_wait_drained(*f); });
}

void BM_TraceMessage(benchmark::State& state) {
    TracingFacility* const f = &facility();
    f->ensureThreadRuns();
    const char* const node = kNode;
    run_bursts(
        state, kMessagesPerBurst,
        [f, node] {
            for (int i = 0; i < kMessagesPerBurst; ++i)
                f->tracePrintfDo(ZMTrace::Message, "Bench::message", ZMTrace::Level::Full,
                                 "Node name: %s", node);
        },
        [f] { wake_writer_and_wait_drained(*f); });
}

// The floor: what any record must cost, into a ring of the thread's own.
std::atomic<uint64_t> floor_counter{0};
thread_local ZMTrace::TraceRec floor_ring[kRecordsPerBurst];
thread_local char floor_arena[64 * kRecordsPerBurst];
// The same stores into one ring that all threads share, as the facility's ring is: neighbouring
// slots of different threads share cache lines.
ZMTrace::TraceRec shared_floor_ring[TracingFacility::kRingCapacity];

template <size_t kSlots>
inline void floor_record(ZMTrace::TraceRec (&ring)[kSlots], const char* name, const char* message) {
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const uint64_t slot = floor_counter.fetch_add(1, std::memory_order_relaxed);
    ZMTrace::TraceRec& record = ring[slot % kSlots];
    record.name = name;
    record.level = 1;
    record.timestamp = now;
    record.flags = 0;
    record.threadId = std::this_thread::get_id();
    record.message = message;
    __atomic_store_n(&record.type, ZMTrace::Message, __ATOMIC_RELEASE);
}

__attribute__((noinline)) void floor_message(const char* format, ...) {
    char text[TracingFacility::kMessageMax];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const uint64_t slot = floor_counter.load(std::memory_order_relaxed) % kRecordsPerBurst;
    char* const to = floor_arena + slot * 64;
    std::memcpy(to, text, std::min(static_cast<size_t>(length) + 1, size_t{64}));
    floor_record(floor_ring, "Bench::floor", to);
}

template <size_t kSlots>
void floor_scopes(benchmark::State& state, ZMTrace::TraceRec (&ring)[kSlots]) {
    run_bursts(
        state, kRecordsPerBurst,
        [&ring] {
            for (int i = 0; i < kRecordsPerBurst / 2; ++i) {
                floor_record(ring, "Bench::floor", nullptr);
                floor_record(ring, "Bench::floor", nullptr);
                benchmark::ClobberMemory();
            }
        },
        [] {});
}

void BM_FloorScope(benchmark::State& state) { floor_scopes(state, floor_ring); }

void BM_FloorSharedRing(benchmark::State& state) { floor_scopes(state, shared_floor_ring); }

void BM_FloorMessage(benchmark::State& state) {
    const char* const node = kNode;
    run_bursts(
        state, kMessagesPerBurst,
        [node] {
            for (int i = 0; i < kMessagesPerBurst; ++i)
                floor_message("Node name: %s", node);
        },
        [] {});
}

std::shared_ptr<spdlog::logger> spdlog_logger() {
    static std::shared_ptr<spdlog::logger> logger = [] {
        spdlog::init_thread_pool(16384, 1);
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(
            bench_home().path + "/spdlog.txt", /*truncate=*/true);
        return std::make_shared<spdlog::async_logger>("bench", sink, spdlog::thread_pool(),
                                                      spdlog::async_overflow_policy::block);
    }();
    return logger;
}

void BM_SpdlogAsync(benchmark::State& state) {
    spdlog::logger* const logger = spdlog_logger().get();
    const std::string node = kNode;
    run_bursts(
        state, kMessagesPerBurst,
        [logger, &node] {
            for (int i = 0; i < kMessagesPerBurst; ++i)
                logger->info("Node name: {}", node);
        },
        [] {
            while (spdlog::thread_pool()->queue_size() > 0)
                std::this_thread::yield();
        });
}

// Lines formatted and written per second by the writer: the ring is filled while the writer is
// held off, then the writer is timed while it takes the whole batch.
void BM_WriterThroughput(benchmark::State& state) {
    TracingFacility& f = facility();
    f.ensureThreadRuns();
    constexpr int kBatch = 9000;
    const char* const node = kNode;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> stall(f.mutex);
            for (int i = 0; i < kBatch / 3; ++i) {
                ZMTrace::Tracer tracer(&f, &group_on, "Bench::writer", ZMTrace::Level::Basic,
                                       nullptr);
                f.tracePrintfDo(ZMTrace::Message, "Bench::writer::node", ZMTrace::Level::Full,
                                "Node name: %s", node);
            }
        }
        const Clock::time_point start = Clock::now();
        {
            std::lock_guard<std::mutex> lock(f.mutex);
            f.wakeup.notify_one();
        }
        while (f.ringReadIndex.load() < f.ringWriteIndex.load())
            std::this_thread::yield();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * kBatch);  // lines a second
}

}  // namespace

void recording_threads(benchmark::internal::Benchmark* benchmark) {
    benchmark->Threads(1)->Threads(2)->Threads(4)->Threads(kMaxThreads);
}

BENCHMARK(BM_TraceDisabled)->Apply(recording_threads);
BENCHMARK(BM_TraceScope)->UseManualTime()->Apply(recording_threads);
BENCHMARK(BM_TraceMessage)->UseManualTime()->Apply(recording_threads);
BENCHMARK(BM_FloorScope)->UseManualTime()->Apply(recording_threads);
BENCHMARK(BM_FloorSharedRing)->UseManualTime()->Apply(recording_threads);
BENCHMARK(BM_FloorMessage)->UseManualTime()->Apply(recording_threads);
BENCHMARK(BM_SpdlogAsync)->UseManualTime()->Threads(1)->Threads(4);
BENCHMARK(BM_WriterThroughput)->UseManualTime();

BENCHMARK_MAIN();
