/*
 * Sets a model up on a virtual device once, then runs single frames on it for any number of
 * calling threads. The constructor leaves a bindings template and the stream names and sizes, from
 * which DirectBuffers allocates one thread's arrays. run_direct_frame points a copy of the
 * template at those arrays, launches under the pipeline's mutex and waits for the result outside
 * it, so frames of different threads can be in flight together. One DirectBuffers must therefore
 * serve one frame at a time.
 */
#include "direct_pipeline.h"

#include <atomic>
#include <chrono>
#include <cstring>

namespace bench {

using namespace std::chrono_literals;

hailo_device_id_t device_id(const char* text) {
    hailo_device_id_t id{};
    // The copy stops one byte short of the zeroed array, so a text that is too long is cut but
    // still ends in a null.
    std::strncpy(id.id, text, sizeof id.id - 1);
    return id;
}

DirectPipeline::DirectPipeline(const std::string& model_path,
                               std::vector<hailo_device_id_t> device_ids,
                               const std::function<void(hailo_vdevice_params_t&)>& adjust)
    : ids(std::move(device_ids)) {
    hailo_vdevice_params_t params;
    hailo_init_vdevice_params(&params);
    // This points into the member, not the moved-from argument, so `ids` must be filled before
    // this line.
    params.device_ids = ids.data();
    params.device_count = static_cast<uint32_t>(ids.size());
    params.multi_process_service = true;
    params.group_id = "BENCH";
    if (adjust) {
        adjust(params);
    }
    vdevice = hailort::VDevice::create(params).release();
    model = vdevice->create_infer_model(model_path).release();
    configured = model->configure().release();
    bindings_template = configured.create_bindings().release();
    input_names = model->get_input_names();
    output_names = model->get_output_names();
    // Sizes follow the order of `output_names`; run_direct_frame pairs names and buffers by index.
    for (const auto& name : output_names) {
        output_sizes.push_back(model->output(name)->get_frame_size());
    }
}

DirectBuffers::DirectBuffers(const DirectPipeline& pipeline, uint8_t fill) {
    for (const auto& name : pipeline.input_names) {
        inputs.emplace_back(pipeline.model->input(name)->get_frame_size(), fill);
    }
    for (size_t size : pipeline.output_sizes) {
        outputs.emplace_back(size);
    }
}

std::vector<std::vector<uint8_t>> run_direct_frame(DirectPipeline& p, DirectBuffers& buffers,
                                                   uint32_t ready_frames, const char*& failed) {
    failed = nullptr;
    auto bindings = p.bindings_template;
    for (size_t i = 0; i < buffers.inputs.size(); ++i) {
        bindings.input(p.input_names[i])
            ->set_buffer(hailort::MemoryView(buffers.inputs[i].data(), buffers.inputs[i].size()));
    }
    for (size_t i = 0; i < buffers.outputs.size(); ++i) {
        bindings.output(p.output_names[i])
            ->set_buffer(hailort::MemoryView(buffers.outputs[i].data(), buffers.outputs[i].size()));
    }
    // Starts as a value other than success, so a frame whose callback never stored a status counts
    // as failed.
    std::atomic<hailo_status> completion{HAILO_UNINITIALIZED};
    hailort::AsyncInferJob job;
    {
        // Without the lock, another thread could take the room this one has just waited for.
        std::lock_guard<std::mutex> lock(p.launch_mutex);
        if (p.configured.wait_for_async_ready(5000ms, ready_frames) != HAILO_SUCCESS) {
            failed = "not ready";
            return {};
        }
        auto submitted = p.configured.run_async(
            bindings, [&completion](const hailort::AsyncInferCompletionInfo& info) {
                completion = info.status;
            });
        if (!submitted) {
            failed = "submission failed";
            return {};
        }
        job = submitted.release();
    }
    if (job.wait(5000ms) != HAILO_SUCCESS || completion != HAILO_SUCCESS) {
        failed = "frame failed";
        return {};
    }
    // The caller gets arrays of its own, as the plug-in's tensors are.
    std::vector<std::vector<uint8_t>> result;
    result.reserve(buffers.outputs.size());
    for (const auto& output : buffers.outputs) {
        result.emplace_back(output.begin(), output.end());
    }
    return result;
}

}  // namespace bench
