// Asynchronous inference of one frame on a model with one input and one output: a virtual
// device the default way, the streams without a name, the outputs through a completion callback.
#include "hailo/hailort.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <vector>

using namespace hailort;

// Applies separately to the wait for the queue and to the wait for the job, so the two together
// can take up to two seconds.
static constexpr std::chrono::milliseconds TIMEOUT(1000);

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " MODEL" << std::endl;
        return EXIT_FAILURE;
    }
    try {
        auto vdevice = VDevice::create().expect("Failed to create the virtual device");
        auto infer_model =
            vdevice->create_infer_model(argv[1]).expect("Failed to create the infer model");
        // The batch size is a setting of the infer model, so it is given before configure() builds
        // the configured model from it.
        infer_model->set_batch_size(1);

        auto configured_infer_model =
            infer_model->configure().expect("Failed to configure the infer model");
        auto bindings =
            configured_infer_model.create_bindings().expect("Failed to create bindings");

        // The bindings keep only a view of this memory, so both vectors must neither be resized
        // nor go away until the job has finished.
        std::vector<uint8_t> input(infer_model->input()->get_frame_size());
        for (size_t i = 0; i < input.size(); i++) {
            // The cast keeps the low eight bits, so the pattern wraps: byte 36 is 252 and byte 37
            // is 259 - 256 = 3.
            input[i] = static_cast<uint8_t>(i * 7);
        }
        std::vector<uint8_t> output(infer_model->output()->get_frame_size());
        hailo_status status = bindings.input()->set_buffer(MemoryView(input.data(), input.size()));
        if (HAILO_SUCCESS != status) {
            std::cerr << "Failed to set the input buffer, status = " << status << std::endl;
            return status;
        }
        status = bindings.output()->set_buffer(MemoryView(output.data(), output.size()));
        if (HAILO_SUCCESS != status) {
            std::cerr << "Failed to set the output buffer, status = " << status << std::endl;
            return status;
        }

        // Waits until the queue has room for a frame, so that run_async() is not refused because
        // the queue is full.
        status = configured_infer_model.wait_for_async_ready(TIMEOUT);
        if (HAILO_SUCCESS != status) {
            std::cerr << "Failed waiting for the queue, status = " << status << std::endl;
            return status;
        }
        // Atomic because the callback may run on a thread of the runtime. It starts as
        // HAILO_UNINITIALIZED, so a callback that never ran is reported as a failure rather than
        // taken for success.
        std::atomic<int> completed_status(HAILO_UNINITIALIZED);
        auto job = configured_infer_model
                       .run_async(bindings,
                                  [&completed_status](const AsyncInferCompletionInfo& info) {
                                      completed_status = info.status;
                                  })
                       .expect("Failed to start the inference");
        status = job.wait(TIMEOUT);
        if (HAILO_SUCCESS != status) {
            std::cerr << "Failed waiting for the job, status = " << status << std::endl;
            return status;
        }
        // The wait above tells that the job ended in time; whether the frame itself succeeded is
        // known only from the status the callback stored.
        if (HAILO_SUCCESS != completed_status) {
            std::cerr << "The frame failed, status = " << completed_status << std::endl;
            return EXIT_FAILURE;
        }
        bool all_zero = true;
        // The vector was created filled with zeros, so a single nonzero byte proves that the
        // runtime wrote to it. The model used must therefore not answer this input with zeros
        // alone.
        for (auto byte : output) {
            all_zero = all_zero && (0 == byte);
        }
        if (all_zero) {
            std::cerr << "The output was not written" << std::endl;
            return EXIT_FAILURE;
        }
    } catch (const hailort_error& error) {
        std::cerr << "Failed: " << error.what() << " (status " << error.status() << ")"
                  << std::endl;
        // The status becomes the exit code, so a caller can tell a failure of the runtime from the
        // plain EXIT_FAILURE of the checks above.
        return error.status();
    }
    std::cout << "Inference finished successfully" << std::endl;
    return EXIT_SUCCESS;
}
