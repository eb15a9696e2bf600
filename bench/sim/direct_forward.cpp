// Frames as a program written directly against the runtime's API runs them, reusing its input
// and output buffers from frame to frame: the baseline for the plug-in's own overhead
// (BM_SimDirectForward, zero device time, the same models as BM_AgentForward) and for its
// pipeline on two devices (BM_SimDirectPipeline, a plain mutex around the launch). Built alone
// as sim_direct_forward_bench, and into agent_bench, so that each agent figure can be taken
// side by side with its baseline in one run.
#include <hailo/hailort.hpp>
#include <hailort_sim/control.hpp>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "device_family.h"
#include "direct_pipeline.h"
#include "forward_models.h"
#include "whole_run.h"

namespace {

const std::string kBenchModels = ZM_BENCH_MODELS_DIR;

using bench::device_id;
using bench::DirectPipeline;

// Runs the benchmark's frames, each thread with buffers of its own, timed over the whole run.
// Before each submission it waits until `ready_frames` frames fit in the queue.
void direct_frames(benchmark::State& state, bench::WholeRun& run, DirectPipeline& p,
                   uint32_t ready_frames = 1) {
    bench::DirectBuffers buffers(p, static_cast<uint8_t>(state.thread_index()));
    bench::WholeRun::Thread thread = run.join(state);
    for (auto _ : state) {
        const auto frame = thread.time_frame();
        const char* failed = nullptr;
        std::vector<std::vector<uint8_t>> result =
            bench::run_direct_frame(p, buffers, ready_frames, failed);
        if (failed != nullptr) {
            state.SkipWithError(failed);
            break;
        }
        benchmark::DoNotOptimize(result.data());
    }
    run.leave(state, thread);
}

// One pipeline per forward model, shared by the benchmarks of those models.
using Pipelines = std::vector<std::unique_ptr<DirectPipeline>>;

DirectPipeline& forward_pipeline(size_t model) {
    Pipelines& pipelines = bench::hold_devices<Pipelines>("direct forward pipelines", [] {
        auto created = std::make_unique<Pipelines>();
        for (const std::string& path : bench::forward_models()) {
            created->push_back(std::make_unique<DirectPipeline>(
                path, std::vector<hailo_device_id_t>{device_id("0000:01:00.0")}));
        }
        return created;
    });
    return *pipelines.at(model);
}

// The cells of BM_AgentForward: each model at 1, 4 and 8 threads.
void forward_cells(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgName("model")
        ->DenseRange(0, static_cast<int64_t>(bench::forward_models().size()) - 1)
        ->Threads(1)
        ->Threads(4)
        ->Threads(8)
        ->UseRealTime();
}

void BM_SimDirectForward(benchmark::State& state) {
    static bench::WholeRun run;
    direct_frames(state, run, forward_pipeline(static_cast<size_t>(state.range(0))));
}

BENCHMARK(BM_SimDirectForward)->Apply(forward_cells);

// The classifier's frames from 1 to 256 threads at once: the baseline of BM_AgentForwardThreads.
void BM_SimDirectForwardThreads(benchmark::State& state) {
    static bench::WholeRun run;
    direct_frames(state, run, forward_pipeline(0));
}

BENCHMARK(BM_SimDirectForwardThreads)->Apply(bench::caller_counts);

// The direct program waiting, as the plug-in does, until half the queue is free before each
// submission rather than one frame: what that wait alone costs against BM_SimDirectForward.
void BM_SimDirectForwardHalfQueueReady(benchmark::State& state) {
    static bench::WholeRun run;
    DirectPipeline& pipeline = forward_pipeline(static_cast<size_t>(state.range(0)));
    const size_t queue_size = pipeline.configured.get_async_queue_size().value();
    direct_frames(state, run, pipeline,
                  queue_size > 1 ? static_cast<uint32_t>(queue_size / 2) : 1u);
}

BENCHMARK(BM_SimDirectForwardHalfQueueReady)->Apply(forward_cells);

void BM_SimDirectPipeline(benchmark::State& state) {
    DirectPipeline& pipeline =
        bench::hold_devices<DirectPipeline>("direct two-device pipeline", [] {
            if (hailort_sim::load_inventory_file(kBenchModels + "/two_hailo8.inventory.json") !=
                HAILO_SUCCESS) {
                std::abort();
            }
            return std::make_unique<DirectPipeline>(
                kBenchModels + "/two_devices_2ms.hmodel.json",
                std::vector<hailo_device_id_t>{device_id("0000:01:00.0"),
                                               device_id("0000:02:00.0")});
        });
    static bench::WholeRun run;
    direct_frames(state, run, pipeline);
}

BENCHMARK(BM_SimDirectPipeline)->Threads(8)->Threads(16)->Threads(32)->UseRealTime()->MinTime(2.0);

}  // namespace
