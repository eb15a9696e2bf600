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
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device_family.h"
#include "whole_run.h"

namespace {

using namespace std::chrono_literals;

const std::string kExamples = ZM_SIM_EXAMPLES_DIR;
const std::string kBenchModels = ZM_BENCH_MODELS_DIR;

const std::vector<std::string> kForwardModels = {
    kExamples + "/models/classifier.hmodel.json", kBenchModels + "/output_4k.hmodel.json",
    kBenchModels + "/output_1m.hmodel.json", kBenchModels + "/output_4m.hmodel.json"};

struct Pipeline {
    Pipeline(const std::string& model_path, std::vector<hailo_device_id_t> device_ids)
        : ids(std::move(device_ids)) {
        hailo_vdevice_params_t params;
        hailo_init_vdevice_params(&params);
        params.device_ids = ids.data();
        params.device_count = static_cast<uint32_t>(ids.size());
        params.multi_process_service = true;
        params.group_id = "BENCH";
        vdevice = hailort::VDevice::create(params).release();
        model = vdevice->create_infer_model(model_path).release();
        configured = model->configure().release();
        bindings_template = configured.create_bindings().release();
        input_names = model->get_input_names();
        output_names = model->get_output_names();
        for (const auto& name : output_names) {
            output_sizes.push_back(model->output(name)->get_frame_size());
        }
    }

    std::vector<hailo_device_id_t> ids;
    std::unique_ptr<hailort::VDevice> vdevice;
    std::shared_ptr<hailort::InferModel> model;
    hailort::ConfiguredInferModel configured;
    hailort::ConfiguredInferModel::Bindings bindings_template;
    std::vector<std::string> input_names;
    std::vector<std::string> output_names;
    std::vector<size_t> output_sizes;
    std::mutex launch_mutex;  // readiness wait and submission of one frame are not interleaved
};

hailo_device_id_t device_id(const char* text) {
    hailo_device_id_t id{};
    std::strncpy(id.id, text, sizeof id.id - 1);
    return id;
}

// Runs the benchmark's frames, each thread with buffers of its own, timed over the whole run.
// Before each submission it waits until `ready_frames` frames fit in the queue.
void direct_frames(benchmark::State& state, bench::WholeRun& run, Pipeline& p,
                   uint32_t ready_frames = 1) {
    std::vector<std::vector<uint8_t>> inputs;
    for (const auto& name : p.input_names) {
        inputs.emplace_back(p.model->input(name)->get_frame_size(),
                            static_cast<uint8_t>(state.thread_index()));
    }
    std::vector<std::vector<uint8_t>> outputs;
    for (size_t size : p.output_sizes) {
        outputs.emplace_back(size);
    }
    bench::WholeRun::Thread thread = run.join(state);
    for (auto _ : state) {
        const auto frame = thread.time_frame();
        auto bindings = p.bindings_template;
        for (size_t i = 0; i < inputs.size(); ++i) {
            bindings.input(p.input_names[i])
                ->set_buffer(hailort::MemoryView(inputs[i].data(), inputs[i].size()));
        }
        for (size_t i = 0; i < outputs.size(); ++i) {
            bindings.output(p.output_names[i])
                ->set_buffer(hailort::MemoryView(outputs[i].data(), outputs[i].size()));
        }
        std::atomic<hailo_status> completion{HAILO_UNINITIALIZED};
        hailort::AsyncInferJob job;
        {
            std::lock_guard<std::mutex> lock(p.launch_mutex);
            if (p.configured.wait_for_async_ready(5000ms, ready_frames) != HAILO_SUCCESS) {
                state.SkipWithError("not ready");
                break;
            }
            auto submitted = p.configured.run_async(
                bindings, [&completion](const hailort::AsyncInferCompletionInfo& info) {
                    completion = info.status;
                });
            if (!submitted) {
                state.SkipWithError("submission failed");
                break;
            }
            job = submitted.release();
        }
        if (job.wait(5000ms) != HAILO_SUCCESS || completion != HAILO_SUCCESS) {
            state.SkipWithError("frame failed");
            break;
        }
        // The caller gets arrays of its own, as the plug-in's tensors are.
        std::vector<std::vector<uint8_t>> result;
        result.reserve(outputs.size());
        for (const auto& output : outputs) {
            result.emplace_back(output.begin(), output.end());
        }
        benchmark::DoNotOptimize(result.data());
    }
    run.leave(state, thread);
}

// One pipeline per model of kForwardModels, shared by the benchmarks of those models.
using Pipelines = std::vector<std::unique_ptr<Pipeline>>;

Pipeline& forward_pipeline(size_t model) {
    Pipelines& pipelines = bench::hold_devices<Pipelines>("direct forward pipelines", [] {
        auto created = std::make_unique<Pipelines>();
        for (const std::string& path : kForwardModels) {
            created->push_back(std::make_unique<Pipeline>(
                path, std::vector<hailo_device_id_t>{device_id("0000:01:00.0")}));
        }
        return created;
    });
    return *pipelines.at(model);
}

// The cells of BM_AgentForward: each model at 1, 4 and 8 threads.
void forward_cells(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgName("model")
        ->DenseRange(0, 3)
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

// The direct program waiting, as the plug-in does, until half the queue is free before each
// submission rather than one frame: what that wait alone costs against BM_SimDirectForward.
void BM_SimDirectForwardHalfQueueReady(benchmark::State& state) {
    static bench::WholeRun run;
    Pipeline& pipeline = forward_pipeline(static_cast<size_t>(state.range(0)));
    const size_t queue_size = pipeline.configured.get_async_queue_size().value();
    direct_frames(state, run, pipeline,
                  queue_size > 1 ? static_cast<uint32_t>(queue_size / 2) : 1u);
}

BENCHMARK(BM_SimDirectForwardHalfQueueReady)->Apply(forward_cells);

void BM_SimDirectPipeline(benchmark::State& state) {
    Pipeline& pipeline = bench::hold_devices<Pipeline>("direct two-device pipeline", [] {
        if (hailort_sim::load_inventory_file(kBenchModels + "/two_hailo8.inventory.json") !=
            HAILO_SUCCESS) {
            std::abort();
        }
        return std::make_unique<Pipeline>(
            kBenchModels + "/two_devices_2ms.hmodel.json",
            std::vector<hailo_device_id_t>{device_id("0000:01:00.0"), device_id("0000:02:00.0")});
    });
    static bench::WholeRun run;
    direct_frames(state, run, pipeline);
}

BENCHMARK(BM_SimDirectPipeline)->Threads(8)->Threads(16)->Threads(32)->UseRealTime()->MinTime(2.0);

}  // namespace
