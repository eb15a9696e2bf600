// One frame as a program written directly against the runtime's API runs it: the baseline for
// the plug-in's own overhead. Zero device time, so only host-side work is measured.
#include <hailo/hailort.hpp>
#include <hailort_sim/control.hpp>

#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

const std::string model_path = std::string(ZM_SIM_EXAMPLES_DIR) + "/models/classifier.hmodel.json";

// Everything the benchmark threads share: one device, one configured model and the names and sizes
// needed to build buffers. Each construction step uses the result of the one before it.
struct Pipeline {
    Pipeline()
    {
        hailo_vdevice_params_t params;
        hailo_init_vdevice_params(&params);
        // Zero-filled, and the copy stops one byte short, so the id stays terminated. It must
        // outlive VDevice::create, which reads it through the pointer in params.
        hailo_device_id_t id{};
        std::strncpy(id.id, "0000:01:00.0", sizeof id.id - 1);
        params.device_ids = &id;
        params.multi_process_service = true;
        params.group_id = "BENCH";
        vdevice = hailort::VDevice::create(params).release();
        model = vdevice->create_infer_model(model_path).release();
        configured = model->configure().release();
        bindings_template = configured.create_bindings().release();
        input_names = model->get_input_names();
        output_names = model->get_output_names();
        for (const auto &name : output_names) {
            output_sizes.push_back(model->output(name)->get_frame_size());
        }
    }

    // Declaration order matters: members are destroyed in reverse, so the bindings and configured
    // model go before the device they were made from.
    std::unique_ptr<hailort::VDevice> vdevice;
    std::shared_ptr<hailort::InferModel> model;
    hailort::ConfiguredInferModel configured;
    hailort::ConfiguredInferModel::Bindings bindings_template;
    std::vector<std::string> input_names;
    std::vector<std::string> output_names;
    std::vector<size_t> output_sizes;
    std::mutex launch_mutex;  // readiness wait and submission of one frame are not interleaved
};

Pipeline &pipeline()
{
    // Built once by the first thread to arrive while the others wait, before their timed loops
    // start.
    static Pipeline instance;
    return instance;
}

void BM_SimDirectForward(benchmark::State &state)
{
    Pipeline &p = pipeline();
    // Buffers belong to one thread and are allocated outside the loop, so frames reuse them and
    // threads never write to each other's memory.
    std::vector<std::vector<uint8_t>> inputs;
    for (const auto &name : p.input_names) {
        inputs.emplace_back(p.model->input(name)->get_frame_size(), static_cast<uint8_t>(state.thread_index()));
    }
    std::vector<std::vector<uint8_t>> outputs;
    for (size_t size : p.output_sizes) {
        outputs.emplace_back(size);
    }
    for (auto _ : state) {
        auto bindings = p.bindings_template;
        for (size_t i = 0; i < inputs.size(); ++i) {
            bindings.input(p.input_names[i])->set_buffer(hailort::MemoryView(inputs[i].data(), inputs[i].size()));
        }
        for (size_t i = 0; i < outputs.size(); ++i) {
            bindings.output(p.output_names[i])->set_buffer(hailort::MemoryView(outputs[i].data(), outputs[i].size()));
        }
        // Written by the completion callback through a reference, possibly on another thread,
        // hence atomic. The initial value is not success, so a frame whose callback has not
        // reported cannot pass the check below.
        std::atomic<hailo_status> completion{HAILO_UNINITIALIZED};
        hailort::AsyncInferJob job;
        {
            // Without the lock two threads could both see the last free queue slot and both
            // submit. It is released before the wait for the result, so frames of different
            // threads can be in flight together.
            std::lock_guard<std::mutex> lock(p.launch_mutex);
            if (p.configured.wait_for_async_ready(5000ms) != HAILO_SUCCESS) {
                state.SkipWithError("not ready");
                break;
            }
            auto submitted = p.configured.run_async(
                bindings, [&completion](const hailort::AsyncInferCompletionInfo &info) { completion = info.status; });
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
        // The next frame overwrites the output buffers, so the results are copied into fresh
        // vectors; that allocation and copy count towards the frame's time.
        std::vector<std::vector<uint8_t>> result;
        result.reserve(outputs.size());
        for (const auto &output : outputs) {
            result.emplace_back(output.begin(), output.end());
        }
        benchmark::DoNotOptimize(result.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// Real time is used because threads spend part of a frame blocked on the lock or the job, which
// CPU time would leave out.
BENCHMARK(BM_SimDirectForward)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
