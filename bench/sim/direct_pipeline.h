#pragma once

// A program written directly against the runtime's asynchronous API: the baseline for the
// plug-in's own overhead. It configures a model on a virtual device of its own and runs frames
// with input and output buffers it reuses from frame to frame, handing the caller a copy of each
// output as the plug-in's tensors are.

#include <hailo/hailort.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace bench {

hailo_device_id_t device_id(const char* text);

struct DirectPipeline {
    // `adjust` may change the virtual device's parameters (on the service, group "BENCH", round
    // robin) before it is made.
    DirectPipeline(const std::string& model_path, std::vector<hailo_device_id_t> device_ids,
                   const std::function<void(hailo_vdevice_params_t&)>& adjust = {});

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

// One thread's buffers: its inputs, filled with `fill`, and its outputs.
struct DirectBuffers {
    DirectBuffers(const DirectPipeline& pipeline, uint8_t fill);

    std::vector<std::vector<uint8_t>> inputs;
    std::vector<std::vector<uint8_t>> outputs;
};

// Runs one frame, waiting before the submission until `ready_frames` frames fit in the queue,
// and returns new copies of the outputs; on a failure `failed` says what failed.
std::vector<std::vector<uint8_t>> run_direct_frame(DirectPipeline& pipeline, DirectBuffers& buffers,
                                                   uint32_t ready_frames, const char*& failed);

}  // namespace bench
