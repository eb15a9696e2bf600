// The plug-in's own cost per frame (against the same models as BM_SimDirectForward), with its
// trace group at None, Basic and Full, the pipeline throughput and latency on two devices, the CPU
// that waiting for the launch lock costs, the output copy's bandwidth and the heap allocations per
// Forward.

#include <benchmark/benchmark.h>
#include <hailort_sim/control.hpp>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "device_family.h"
#include "fair_launch_lock.h"
#include "forward_models.h"
#include "hailo_runtime_agent.h"
#include "hailo_runtime_agent_internal.h"
#include "whole_run.h"
#include "zm_trace.h"

ZM_TRACE_GROUP_DECLARE(HailoRuntimeAgent);

// ---- counting allocator -----------------------------------------------------------------------
// Counts every operator new of the process (the plug-in's and the runtime stand-in's alike).

namespace {
std::atomic<uint64_t> g_allocations{0};

// Out of line, so that the compiler does not pair an inlined free with a new expression.
__attribute__((noinline)) void release_block(void* block) noexcept { std::free(block); }
}  // namespace

void* operator new(size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* block) noexcept { release_block(block); }
void operator delete[](void* block) noexcept { release_block(block); }
void operator delete(void* block, size_t) noexcept { release_block(block); }
void operator delete[](void* block, size_t) noexcept { release_block(block); }

namespace {

const std::string kBenchModels = ZM_BENCH_MODELS_DIR;
const ZM::json kHailo8 = ZM::json::parse(R"({"DEVICE": [{"DeviceType": "HAILO8"}]})");

// One agent per model, shared by every thread of a run as a host shares it.
using Agents = std::vector<std::unique_ptr<ZM::HailoRuntimeAgent>>;

ZM::HailoRuntimeAgent& forward_agent(size_t model) {
    Agents& agents = bench::hold_devices<Agents>("forward agents", [] {
        auto created = std::make_unique<Agents>();
        for (const std::string& path : bench::forward_models()) {
            created->push_back(std::make_unique<ZM::HailoRuntimeAgent>(path));
            created->back()->Configure(kHailo8);
        }
        return created;
    });
    return *agents.at(model);
}

// One input tensor per model input, as the model file describes them: the classifier's image or
// the small models' 64 bytes.
ZM::BasicTensorVector model_input(size_t model, int seed) {
    ZM::BasicTensorVector inputs(1);
    if (model == 0) {
        inputs[0].alloc(0, "in", {1, 224, 224, 3}, ZM_UINT8, {}, nullptr);
    } else {
        inputs[0].alloc(0, "in", {1, 64}, ZM_UINT8, {}, nullptr);
    }
    std::memset(inputs[0].data, seed, inputs[0].linear_size);
    return inputs;
}

// Runs the benchmark's frames through the agent, timed over the whole run.
void forward_frames(benchmark::State& state, bench::WholeRun& run, ZM::HailoRuntimeAgent& agent,
                    const ZM::BasicTensorVector& inputs) {
    bench::WholeRun::Thread thread = run.join(state);
    for (auto _ : state) {
        const auto frame = thread.time_frame();
        ZM::BasicTensorVector outputs = agent.Forward(inputs);
        benchmark::DoNotOptimize(outputs.data());
    }
    run.leave(state, thread);
}

void BM_AgentForward(benchmark::State& state) {
    static bench::WholeRun run;
    const auto model = static_cast<size_t>(state.range(0));
    forward_frames(state, run, forward_agent(model), model_input(model, state.thread_index()));
}
BENCHMARK(BM_AgentForward)
    ->ArgName("model")
    ->DenseRange(0, static_cast<int64_t>(bench::forward_models().size()) - 1)
    ->Threads(1)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime();

// The classifier on one agent from 1 to 256 threads, against BM_SimDirectForwardThreads: the
// plug-in's CPU per frame (cpu_us_per_frame) over the direct program's at the same thread count
// must not grow with the number of callers, past the 64 places the launch lock and the frame
// slots once had.
void BM_AgentForwardThreads(benchmark::State& state) {
    static bench::WholeRun run;
    forward_frames(state, run, forward_agent(0), model_input(0, state.thread_index()));
}
BENCHMARK(BM_AgentForwardThreads)->Apply(bench::caller_counts);

// The classifier at 8 threads with the agent's trace group at None, Basic or Full (the
// argument), for the cost of tracing a production run: taken with repetitions in random
// interleaving, each level's frames_per_s and p99_us over level 0's give the ratios. The trace
// file goes to a temporary HOME.
void set_trace_level(const benchmark::State& state) {
    static const std::string home = [] {
        char pattern[] = "/tmp/zm-agent-bench-XXXXXX";
        const std::string path = mkdtemp(pattern);
        setenv("HOME", path.c_str(), 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(std::getenv("HOME"), ignored);
        });
        return path;
    }();
    __atomic_store_n(&__zm_trace_HailoRuntimeAgent, static_cast<unsigned>(state.range(0)),
                     __ATOMIC_RELAXED);
}
void clear_trace_level(const benchmark::State& /*state*/) {
    __atomic_store_n(&__zm_trace_HailoRuntimeAgent, 0u, __ATOMIC_RELAXED);
}

void BM_AgentForwardTraced(benchmark::State& state) {
    static bench::WholeRun run;
    forward_frames(state, run, forward_agent(0), model_input(0, state.thread_index()));
}
BENCHMARK(BM_AgentForwardTraced)
    ->ArgName("level")
    ->Arg(0)
    ->Arg(1)
    ->Arg(3)
    ->Threads(8)
    ->Setup(set_trace_level)
    ->Teardown(clear_trace_level)
    ->UseRealTime();

// Heap allocations per frame of the classifier and of the 32-output model (the argument).
void BM_AgentForwardAllocations(benchmark::State& state) {
    const auto model = static_cast<size_t>(state.range(0));
    ZM::HailoRuntimeAgent& agent = forward_agent(model);
    const ZM::BasicTensorVector inputs = model_input(model, 1);
    agent.Forward(inputs);  // first-use allocations (per-thread scratch) stay out of the count
    const uint64_t before = g_allocations.load();
    for (auto _ : state) {
        ZM::BasicTensorVector outputs = agent.Forward(inputs);
        benchmark::DoNotOptimize(outputs.data());
    }
    state.counters["new_per_forward"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - before) /
                           static_cast<double>(state.iterations()));
}
BENCHMARK(BM_AgentForwardAllocations)->ArgName("model")->Arg(0)->Arg(4);

// Heap allocations per frame of the classifier with many callers at once: the same as at 8
// threads however many there are. Counted from the first thread's first frame, when every thread
// has made its input, to the end of the run, when every thread has ended its frames.
void BM_AgentForwardAllocationsThreads(benchmark::State& state) {
    static uint64_t before = 0;
    ZM::HailoRuntimeAgent& agent = forward_agent(0);
    const ZM::BasicTensorVector inputs = model_input(0, state.thread_index());
    bool first = true;
    for (auto _ : state) {
        if (first && state.thread_index() == 0) {
            before = g_allocations.load();
        }
        first = false;
        ZM::BasicTensorVector outputs = agent.Forward(inputs);
        benchmark::DoNotOptimize(outputs.data());
    }
    if (state.thread_index() == 0) {
        state.counters["new_per_forward"] =
            benchmark::Counter(static_cast<double>(g_allocations.load() - before) /
                               static_cast<double>(state.iterations() * state.threads()));
    }
}
BENCHMARK(BM_AgentForwardAllocationsThreads)->Threads(8)->Threads(128)->Threads(256)->UseRealTime();

// Two Hailo-8 under one virtual device, 2 ms per frame, a queue of 8 or 4 frames (the argument):
// the devices allow 1000 frames a second. From 16 threads on, more threads wait for the launch
// lock than the queue holds, which is where the lock's fairness shows in the latency
// percentiles (p99 against p50).
ZM::HailoRuntimeAgent& pipeline_agent(int64_t queue) {
    Agents& agents = bench::hold_devices<Agents>("pipeline agents", [] {
        if (hailort_sim::load_inventory_file(kBenchModels + "/two_hailo8.inventory.json") !=
            HAILO_SUCCESS) {
            std::abort();
        }
        auto created = std::make_unique<Agents>();
        for (const char* model :
             {"/two_devices_2ms.hmodel.json", "/two_devices_2ms_queue4.hmodel.json"}) {
            created->push_back(std::make_unique<ZM::HailoRuntimeAgent>(kBenchModels + model));
            created->back()->Configure(kHailo8);
        }
        return created;
    });
    return *agents.at(queue == 8 ? 0 : 1);
}

void BM_AgentPipeline(benchmark::State& state) {
    static bench::WholeRun run;
    forward_frames(state, run, pipeline_agent(state.range(0)),
                   model_input(0, state.thread_index()));
}
BENCHMARK(BM_AgentPipeline)
    ->ArgName("queue")
    ->Arg(8)
    ->Arg(4)
    ->Threads(8)
    ->Threads(16)
    ->Threads(32)
    ->UseRealTime()
    ->MinTime(2.0);

// ---- the launch lock --------------------------------------------------------------------------
// CPU time that threads waiting for the launch lock cost while its holder keeps it for 200 ms,
// as a holder waiting for room in a stalled pipeline would: cores per waiting thread.

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

void BM_LaunchLockWaiters(benchmark::State& state) {
    const auto waiters = static_cast<int>(state.range(0));
    constexpr auto kHold = std::chrono::milliseconds(200);
    double cpu_seconds = 0;
    for (auto _ : state) {
        ZM::FairLaunchLock lock;
        lock.lock();
        std::vector<std::thread> threads;
        for (int i = 0; i < waiters; ++i) {
            threads.emplace_back([&lock] { std::lock_guard<ZM::FairLaunchLock> launch(lock); });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // all of them are waiting
        const double before = process_cpu_seconds();
        std::this_thread::sleep_for(kHold);
        cpu_seconds += process_cpu_seconds() - before;
        lock.unlock();
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    state.counters["cpu_per_waiter"] =
        cpu_seconds / (std::chrono::duration<double>(kHold).count() *
                       static_cast<double>(state.iterations() * waiters));
}
BENCHMARK(BM_LaunchLockWaiters)->Arg(4)->Arg(32)->Iterations(5)->UseRealTime();

// ---- the output copy --------------------------------------------------------------------------
// The conversion's copy from a page-aligned output buffer to a destination that lags it by 0 to
// 4095 bytes within a page (a new[] array of 128 KiB or more lies 16 bytes past a page
// boundary; smaller ones anywhere), timed in alternating batches with memcpy between
// page-aligned blocks, so that the ratio "vs_aligned" (aligned memcpy's time over the copy's)
// holds however the machine's load changes during the run.

void BM_OutputCopy(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    constexpr int kBatch = 16;
    const auto size = static_cast<size_t>(state.range(0));
    const std::shared_ptr<unsigned char> source = ZM::page_aligned_alloc(size);
    const std::shared_ptr<unsigned char> target = ZM::page_aligned_alloc(size + 4096);
    std::memset(source.get(), 1, size);
    std::memset(target.get(), 2, size + 4096);
    unsigned char* const lagging = target.get() + state.range(1);
    double copy_seconds = 0;
    double aligned_seconds = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            ZM::copy_output_bytes(lagging, source.get(), size);
            benchmark::ClobberMemory();
        }
        const Clock::time_point copied = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            std::memcpy(target.get(), source.get(), size);
            benchmark::ClobberMemory();
        }
        const Clock::time_point end = Clock::now();
        const double copy = std::chrono::duration<double>(copied - start).count();
        copy_seconds += copy;
        aligned_seconds += std::chrono::duration<double>(end - copied).count();
        state.SetIterationTime(copy);
    }
    state.SetBytesProcessed(state.iterations() * kBatch * static_cast<int64_t>(size));
    state.counters["vs_aligned"] = aligned_seconds / copy_seconds;
}

BENCHMARK(BM_OutputCopy)
    ->ArgNames({"bytes", "lag"})
    ->ArgsProduct({{4 << 10, 16 << 10, 64 << 10, 256 << 10, 1 << 20, 16 << 20},
                   {0, 1, 16, 100, 2048, 4095}})
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
