// Several frames of a model with several inputs and outputs, submitted as one job: streams by
// name, buffers mapped for the device once, frames that get each their own outputs.
#include "hailo/hailort.hpp"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

using namespace hailort;

static constexpr std::chrono::milliseconds TIMEOUT(1000);
// Both the number of bindings in the job and the room asked of the queue. The comparison at the
// end reads frames 0 and 1, so it must be at least 2.
static constexpr size_t FRAMES_COUNT = 2;

// The buffers of one frame, by stream name. Adding an entry to a std::map does not move the
// others, so pointers into earlier buffers stay valid while the maps are filled.
struct FrameBuffers {
    std::map<std::string, std::vector<uint8_t>> inputs;
    std::map<std::string, std::vector<uint8_t>> outputs;
};

// Returns the status unchanged so that it can be used as a condition: HAILO_SUCCESS is 0, so "if
// (check(...))" enters the branch on failure.
static int check(hailo_status status, const char* what) {
    if (HAILO_SUCCESS != status) {
        std::cerr << what << " failed, status = " << status << std::endl;
    }
    return status;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " MODEL" << std::endl;
        return EXIT_FAILURE;
    }
    try {
        hailo_vdevice_params_t params;
        if (check(hailo_init_vdevice_params(&params), "hailo_init_vdevice_params")) {
            return EXIT_FAILURE;
        }
        // Changed only after hailo_init_vdevice_params() has filled in the defaults, which would
        // otherwise overwrite it.
        params.device_count = 1;
        auto vdevice = VDevice::create(params).expect("Failed to create the virtual device");
        auto infer_model =
            vdevice->create_infer_model(argv[1]).expect("Failed to create the infer model");
        if (infer_model->get_input_names().size() < 2) {
            std::cerr << "The model needs several inputs" << std::endl;
            return EXIT_FAILURE;
        }
        // Without a name the stream is ambiguous.
        auto unnamed = infer_model->input();
        if (HAILO_INVALID_OPERATION != unnamed.status()) {
            std::cerr << "input() without a name gave status " << unnamed.status() << std::endl;
            return EXIT_FAILURE;
        }

        auto configured_infer_model =
            infer_model->configure().expect("Failed to configure the infer model");
        // Created at full size before any pointer is taken. Growing this vector inside the loop
        // could move the frames while mappings and bindings refer to them.
        std::vector<FrameBuffers> frames(FRAMES_COUNT);
        // Declared after the device and the frames, so it is destroyed before them: buffers are
        // unmapped while their memory and the device still exist.
        std::vector<DmaMappedBuffer> mappings;
        std::vector<ConfiguredInferModel::Bindings> bindings;
        for (size_t frame = 0; frame < FRAMES_COUNT; frame++) {
            auto frame_bindings =
                configured_infer_model.create_bindings().expect("Failed to create bindings");
            for (const auto& input : infer_model->inputs()) {
                auto& buffer = frames[frame].inputs[input.name()];
                // Frame 0 is filled with 1 and frame 1 with 2, so their outputs can be told apart
                // at the end. The memory must have its final size before its address is mapped and
                // bound on the next lines.
                buffer.assign(input.get_frame_size(), static_cast<uint8_t>(frame + 1));
                mappings.push_back(DmaMappedBuffer::create(*vdevice, buffer.data(), buffer.size(),
                                                           HAILO_DMA_BUFFER_DIRECTION_H2D)
                                       .expect("Failed to map an input buffer"));
                if (check(frame_bindings.input(input.name())
                              ->set_buffer(MemoryView(buffer.data(), buffer.size())),
                          "Setting an input buffer")) {
                    return EXIT_FAILURE;
                }
            }
            // Outputs follow the same order of steps, sizing, mapping, then binding, but are
            // mapped in the direction from the device to the host.
            for (const auto& output_name : infer_model->get_output_names()) {
                auto& buffer = frames[frame].outputs[output_name];
                buffer.resize(infer_model->output(output_name)->get_frame_size());
                mappings.push_back(DmaMappedBuffer::create(*vdevice, buffer.data(), buffer.size(),
                                                           HAILO_DMA_BUFFER_DIRECTION_D2H)
                                       .expect("Failed to map an output buffer"));
                if (check(frame_bindings.output(output_name)
                              ->set_buffer(MemoryView(buffer.data(), buffer.size())),
                          "Setting an output buffer")) {
                    return EXIT_FAILURE;
                }
            }
            bindings.push_back(frame_bindings);
        }

        // Asks for room for both frames at once, because they go in as a single job and a job
        // larger than the free room is refused.
        if (check(configured_infer_model.wait_for_async_ready(TIMEOUT, FRAMES_COUNT),
                  "Waiting for the queue")) {
            return EXIT_FAILURE;
        }
        // One callback serves the whole job, so a single status stands for both frames. The
        // starting value makes a callback that never ran count as a failure.
        hailo_status completed_status = HAILO_UNINITIALIZED;
        auto job = configured_infer_model
                       .run_async(bindings,
                                  [&completed_status](const AsyncInferCompletionInfo& info) {
                                      completed_status = info.status;
                                  })
                       .expect("Failed to start the inference");
        // The order matters: the callback's status is read only if the wait succeeded, when the
        // job no longer writes to it.
        if (check(job.wait(TIMEOUT), "Waiting for the job") ||
            check(completed_status, "The frames")) {
            return EXIT_FAILURE;
        }
        for (const auto& output_name : infer_model->get_output_names()) {
            // Equal outputs would mean that the frames shared a buffer or an input. The test
            // therefore needs a model whose outputs each differ between inputs filled with 1 and
            // with 2.
            if (frames[0].outputs[output_name] == frames[1].outputs[output_name]) {
                std::cerr << "Two frames with different inputs got the same " << output_name
                          << std::endl;
                return EXIT_FAILURE;
            }
        }
        // The job has already been waited for, so detaching gives up the handle without leaving
        // unfinished work that still uses the buffers.
        job.detach();
    } catch (const hailort_error& error) {
        std::cerr << "Failed: " << error.what() << " (status " << error.status() << ")"
                  << std::endl;
        return error.status();
    }
    std::cout << "Inference finished successfully" << std::endl;
    return EXIT_SUCCESS;
}
