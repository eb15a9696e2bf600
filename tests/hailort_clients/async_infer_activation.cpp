// Without the model scheduler a configured model runs frames only while it is active: a frame
// before activate() fails with HAILO_STREAM_NOT_ACTIVATED, and one virtual device has one active
// model at a time.
#include "hailo/hailort.hpp"

#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <vector>

using namespace hailort;

// Bounds each wait for a job, so a frame that does not finish ends the program with an error
// instead of hanging it.
static constexpr std::chrono::milliseconds TIMEOUT(1000);

// The status the frame's callback gets.
static hailo_status infer(InferModel& infer_model, ConfiguredInferModel& configured_infer_model) {
    auto bindings = configured_infer_model.create_bindings().expect("Failed to create bindings");
    std::vector<uint8_t> input(infer_model.input()->get_frame_size(), 0x11);
    std::vector<uint8_t> output(infer_model.output()->get_frame_size());
    bindings.input()->set_buffer(MemoryView(input.data(), input.size()));
    bindings.output()->set_buffer(MemoryView(output.data(), output.size()));
    // The callback holds a reference to this promise and the bindings point into the two vectors,
    // so they have to stay in place until the job is done.
    std::promise<hailo_status> completion;
    auto job = configured_infer_model
                   .run_async(bindings,
                              [&completion](const AsyncInferCompletionInfo& info) {
                                  completion.set_value(info.status);
                              })
                   .expect("Failed to start the inference");
    // This reports whether the job finished in time, not how its frame ended. A frame of an
    // inactive model passes the wait, and its HAILO_STREAM_NOT_ACTIVATED arrives through the
    // callback.
    const hailo_status status = job.wait(TIMEOUT);
    if (HAILO_SUCCESS != status) {
        throw hailort_error(status, "Failed waiting for the job");
    }
    // get() has no timeout of its own, so it is reached only after the wait has succeeded.
    return completion.get_future().get();
}

// A mismatch is printed and returned instead of thrown, so the later steps still run and one run
// can report several failures.
static bool expect_status(const char* what, hailo_status got, hailo_status expected) {
    if (got != expected) {
        std::cerr << what << ": status " << got << " where " << expected << " was due" << std::endl;
        return false;
    }
    return true;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " MODEL" << std::endl;
        return EXIT_FAILURE;
    }
    try {
        hailo_vdevice_params_t params{};
        if (HAILO_SUCCESS != hailo_init_vdevice_params(&params)) {
            return EXIT_FAILURE;
        }
        // This has to be set before the device is created. It turns the scheduler off, which
        // leaves activation to the calls below.
        params.scheduling_algorithm = HAILO_SCHEDULING_ALGORITHM_NONE;
        auto vdevice = VDevice::create(params).expect("Failed to create the virtual device");
        auto infer_model =
            vdevice->create_infer_model(argv[1]).expect("Failed to create the infer model");

        // This configured model is never activated, so its frame shows the inactive case without
        // disturbing the two models that follow.
        auto inactive = infer_model->configure().expect("Failed to configure the infer model");
        bool ok = expect_status("a frame before activation", infer(*infer_model, inactive),
                                HAILO_STREAM_NOT_ACTIVATED);

        // Two configured models of one infer model on one device compete for the single active
        // place.
        auto first = infer_model->configure().expect("Failed to configure the infer model");
        auto second = infer_model->configure().expect("Failed to configure the infer model");
        // The call stands left of "&& ok" on purpose: with ok first, one earlier failure would
        // skip the activation itself, and the steps after it would fail for the wrong reason.
        ok = expect_status("activate", first.activate(), HAILO_SUCCESS) && ok;
        ok = expect_status("activate twice", first.activate(), HAILO_INVALID_OPERATION) && ok;
        ok = expect_status("a second active model", second.activate(), HAILO_INVALID_OPERATION) &&
             ok;
        ok = expect_status("a frame of the active model", infer(*infer_model, first),
                           HAILO_SUCCESS) &&
             ok;
        // The first model has to give up its place before the second can be activated; the same
        // activate() call was refused a moment ago while the first was active.
        ok = expect_status("deactivate", first.deactivate(), HAILO_SUCCESS) && ok;
        ok = expect_status("the other model's turn", second.activate(), HAILO_SUCCESS) && ok;
        ok = expect_status("its frame", infer(*infer_model, second), HAILO_SUCCESS) && ok;
        ok = expect_status("deactivate", second.deactivate(), HAILO_SUCCESS) && ok;
        if (!ok) {
            return EXIT_FAILURE;
        }
    } catch (const hailort_error& error) {
        std::cerr << "Failed: " << error.what() << " (status " << error.status() << ")"
                  << std::endl;
        return error.status();
    }
    std::cout << "Activation behaved as documented" << std::endl;
    return EXIT_SUCCESS;
}
