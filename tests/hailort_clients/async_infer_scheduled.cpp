// Two configured models of one file on one virtual device under the model scheduler: a batch of
// two frames as the scheduler's burst, each model with a priority, a threshold and a timeout of
// its own, and a burst of frames of both in flight at once.
#include "hailo/hailort.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <vector>

using namespace hailort;

// Drives two configured models through one virtual device and checks that every frame completes
// successfully. Setup gives each model its scheduler settings, submission then alternates between
// the models without waiting for results, and at the end each job is waited for. The callbacks
// report into one atomic counter, and it and the buffers are declared before the jobs so that they
// outlive them. Output bytes are not compared: the statuses alone decide.
static constexpr std::chrono::milliseconds TIMEOUT(1000);
static constexpr int FRAMES_PER_MODEL = 4;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " MODEL" << std::endl;
        return EXIT_FAILURE;
    }
    try {
        auto vdevice = VDevice::create().expect("Failed to create the virtual device");
        // Kept beside the configured models because the frame sizes are read from them after the
        // loop.
        std::vector<std::shared_ptr<InferModel>> infer_models;
        std::vector<ConfiguredInferModel> configured_models;
        for (int m = 0; m < 2; m++) {
            auto infer_model =
                vdevice->create_infer_model(argv[1]).expect("Failed to create the infer model");
            infer_model->set_batch_size(2);
            auto configured =
                infer_model->configure().expect("Failed to configure the infer model");
            // The priority is the one setting that differs: model 0 gets one step above normal,
            // model 1 normal.
            const uint8_t priority =
                (0 == m) ? HAILO_SCHEDULER_PRIORITY_NORMAL + 1 : HAILO_SCHEDULER_PRIORITY_NORMAL;
            hailo_status status = configured.set_scheduler_priority(priority);
            if (HAILO_SUCCESS == status) {
                // The threshold holds a model back until two frames wait, which fills its batch;
                // the timeout set next lets it run after 50 ms with fewer.
                status = configured.set_scheduler_threshold(2);
            }
            if (HAILO_SUCCESS == status) {
                status = configured.set_scheduler_timeout(std::chrono::milliseconds(50));
            }
            if (HAILO_SUCCESS != status) {
                std::cerr << "Failed to set the scheduler, status = " << status << std::endl;
                return status;
            }
            if (HAILO_INVALID_ARGUMENT !=
                configured.set_scheduler_priority(HAILO_SCHEDULER_PRIORITY_MAX + 1)) {
                std::cerr << "A priority above the highest was taken" << std::endl;
                return EXIT_FAILURE;
            }
            infer_models.push_back(infer_model);
            configured_models.push_back(configured);
        }

        // All frames read this one buffer at the same time, which works because an inference does
        // not write its input.
        std::vector<uint8_t> input(infer_models[0]->input()->get_frame_size(), 3);
        std::vector<std::vector<uint8_t>> outputs(
            2 * FRAMES_PER_MODEL,
            std::vector<uint8_t>(infer_models[0]->output()->get_frame_size()));
        std::atomic<int> failed(0);
        std::vector<AsyncInferJob> jobs;
        for (int frame = 0; frame < FRAMES_PER_MODEL; frame++) {
            for (int m = 0; m < 2; m++) {
                ConfiguredInferModel& configured = configured_models[static_cast<size_t>(m)];
                auto bindings = configured.create_bindings().expect("Failed to create bindings");
                // Each frame in flight needs an output of its own: frame 2 of model 1 gets slot 2
                // * 2 + 1 = 5 of the eight.
                std::vector<uint8_t>& output = outputs[static_cast<size_t>(frame * 2 + m)];
                bindings.input()->set_buffer(MemoryView(input.data(), input.size()));
                bindings.output()->set_buffer(MemoryView(output.data(), output.size()));
                // Waits for a free place in this model's queue, not for earlier frames to end, so
                // frames of both models still overlap.
                hailo_status status = configured.wait_for_async_ready(TIMEOUT);
                if (HAILO_SUCCESS != status) {
                    std::cerr << "Failed waiting for the queue, status = " << status << std::endl;
                    return status;
                }
                jobs.push_back(configured
                                   .run_async(bindings,
                                              [&failed](const AsyncInferCompletionInfo& info) {
                                                  // Callbacks may run on a runtime thread while the
                                                  // loop is still submitting, hence the atomic.
                                                  failed += (HAILO_SUCCESS == info.status) ? 0 : 1;
                                              })
                                   .expect("Failed to start the inference"));
            }
        }
        for (auto& job : jobs) {
            const hailo_status status = job.wait(TIMEOUT);
            if (HAILO_SUCCESS != status) {
                std::cerr << "Failed waiting for a job, status = " << status << std::endl;
                return status;
            }
        }
        // wait() tells that a job has ended, while the callback tells how its frame ended, so both
        // are checked. The counter is final only once the jobs have been waited for.
        if (0 != failed) {
            std::cerr << failed << " frames failed" << std::endl;
            return EXIT_FAILURE;
        }
    } catch (const hailort_error& error) {
        std::cerr << "Failed: " << error.what() << " (status " << error.status() << ")"
                  << std::endl;
        return error.status();
    }
    std::cout << "Inference finished successfully" << std::endl;
    return EXIT_SUCCESS;
}
