// The plug-in's own cost per frame (against the same model as BM_SimDirectForward), the pipeline
// throughput on two devices, the output copy's bandwidth and the heap allocations per Forward.

#include <benchmark/benchmark.h>
#include <hailort_sim/control.hpp>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "hailo_runtime_agent.h"
#include "hailo_runtime_agent_internal.h"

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
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* block) noexcept { release_block(block); }
void operator delete[](void* block) noexcept { release_block(block); }
void operator delete(void* block, size_t) noexcept { release_block(block); }
void operator delete[](void* block, size_t) noexcept { release_block(block); }

namespace {

const std::string kClassifier = std::string(ZM_SIM_EXAMPLES_DIR) + "/models/classifier.hmodel.json";
const ZM::json kHailo8 = ZM::json::parse(R"({"DEVICE": [{"DeviceType": "HAILO8"}]})");

ZM::BasicTensorVector classifier_input(int seed) {
    ZM::BasicTensorVector inputs(1);
    inputs[0].alloc(0, "in", {1, 224, 224, 3}, ZM_UINT8, {}, nullptr);
    std::memset(inputs[0].data, seed, inputs[0].linear_size);
    return inputs;
}

// One agent shared by every thread of a run, as a host shares it.
ZM::HailoRuntimeAgent& classifier_agent() {
    static ZM::HailoRuntimeAgent* agent = [] {
        hailort_sim::reset();
        auto* created = new ZM::HailoRuntimeAgent(kClassifier);
        created->Configure(kHailo8);
        return created;
    }();
    return *agent;
}

void BM_AgentForward(benchmark::State& state) {
    ZM::HailoRuntimeAgent& agent = classifier_agent();
    const ZM::BasicTensorVector inputs = classifier_input(state.thread_index());
    for (auto _ : state) {
        ZM::BasicTensorVector outputs = agent.Forward(inputs);
        benchmark::DoNotOptimize(outputs.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AgentForward)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void BM_AgentForwardAllocations(benchmark::State& state) {
    ZM::HailoRuntimeAgent& agent = classifier_agent();
    const ZM::BasicTensorVector inputs = classifier_input(1);
    agent.Forward(inputs);  // first-use allocations (per-thread scratch) stay out of the count
    const uint64_t before = g_allocations.load();
    for (auto _ : state) {
        ZM::BasicTensorVector outputs = agent.Forward(inputs);
        benchmark::DoNotOptimize(outputs.data());
    }
    state.counters["new_per_forward"] = benchmark::Counter(
        static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_AgentForwardAllocations);

// Two Hailo-8 under one virtual device, 2 ms per frame, queue of 8, 8 host threads: the devices
// allow 1000 frames a second.
void BM_AgentPipeline(benchmark::State& state) {
    static ZM::HailoRuntimeAgent* agent = [] {
        hailort_sim::reset();
        const std::string inventory = R"({"format": "hailort-sim-inventory", "version": 1, "devices": [
            {"id": "0000:01:00.0", "architecture": "HAILO8"},
            {"id": "0000:02:00.0", "architecture": "HAILO8"}]})";
        if (hailort_sim::replace_inventory(inventory) != HAILO_SUCCESS) {
            std::abort();
        }
        const std::string model = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                                  "/zm_agent_pipeline_bench.json";
        std::ofstream(model) << R"({"format": "hailort-sim-model", "version": 1,
            "network_group": "slow", "async_queue_size": 8, "device_time_us": 2000,
            "inputs": [{"name": "in", "format": {"type": "UINT8", "order": "NHWC"},
                        "shape": {"height": 224, "width": 224, "features": 3}}],
            "outputs": [{"name": "out", "format": {"type": "FLOAT32", "order": "NC"},
                         "shape": {"height": 1, "width": 1, "features": 1000}}]})";
        auto* created = new ZM::HailoRuntimeAgent(model);
        created->Configure(kHailo8);
        return created;
    }();
    const ZM::BasicTensorVector inputs = classifier_input(state.thread_index());
    for (auto _ : state) {
        ZM::BasicTensorVector outputs = agent->Forward(inputs);
        benchmark::DoNotOptimize(outputs.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AgentPipeline)->Threads(8)->UseRealTime()->MinTime(1.0);

// ---- the output copy --------------------------------------------------------------------------
// The conversion's copy from a page-aligned output buffer to a destination at page offset 0 or
// 16 (where a new[] array of 128 KiB or more lies), against memcpy between page-aligned blocks.

struct CopyBuffers {
    explicit CopyBuffers(size_t size)
        : source(ZM::page_aligned_alloc(size)), target(ZM::page_aligned_alloc(size + 4096)) {
        std::memset(source.get(), 1, size);
        std::memset(target.get(), 2, size + 4096);
    }
    std::shared_ptr<unsigned char> source;
    std::shared_ptr<unsigned char> target;
};

void BM_OutputCopy(benchmark::State& state) {
    const auto size = static_cast<size_t>(state.range(0));
    CopyBuffers buffers(size);
    unsigned char* to = buffers.target.get() + state.range(1);
    for (auto _ : state) {
        ZM::copy_output_bytes(to, buffers.source.get(), size);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_AlignedMemcpy(benchmark::State& state) {
    const auto size = static_cast<size_t>(state.range(0));
    CopyBuffers buffers(size);
    for (auto _ : state) {
        std::memcpy(buffers.target.get(), buffers.source.get(), size);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void copy_sizes(benchmark::internal::Benchmark* bench, bool with_offsets) {
    for (int64_t size : {64 << 10, 256 << 10, 1 << 20, 16 << 20}) {
        for (int64_t offset : {0, 16}) {
            if (with_offsets || offset == 0) {
                bench->Args({size, offset});
            }
        }
    }
}

BENCHMARK(BM_OutputCopy)->Apply([](auto* bench) { copy_sizes(bench, true); });
BENCHMARK(BM_AlignedMemcpy)->Apply([](auto* bench) { copy_sizes(bench, false); });

}  // namespace

BENCHMARK_MAIN();
