// How many heap allocations one Forward makes once the agent is warm; the aim is only those of the
// tensors it returns. Counted with a replaced operator new on the calling thread, in a program of
// its own so that the replacement touches no other test.

#include <gtest/gtest.h>
#include <hailort_sim/control.hpp>

#include <hailo/hailort.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "hailo_runtime_agent.h"
#include "temp_dir.h"

namespace {

thread_local bool counting = false;
thread_local size_t allocations = 0;

}  // namespace

// The replacements pair malloc with free themselves; GCC reads the calls that inline them as
// new paired with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
    if (counting) {
        ++allocations;
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }

namespace {

// Allocations of the calling thread while `run` runs.
template <typename Run>
size_t allocations_of(Run run) {
    allocations = 0;
    counting = true;
    run();
    counting = false;
    return allocations;
}

// What the runtime allocates by itself for one frame bound by name, waited for room, submitted
// and waited for, on a pipeline of the test's own that has the device before the agent takes it.
size_t runtime_allocations_per_frame() {
    hailo_vdevice_params_t params;
    hailo_init_vdevice_params(&params);
    const std::unique_ptr<hailort::VDevice> vdevice = hailort::VDevice::create(params).release();
    const std::shared_ptr<hailort::InferModel> model =
        vdevice->create_infer_model(ZM_CLASSIFIER_MODEL).release();
    hailort::ConfiguredInferModel configured = model->configure().release();
    hailort::ConfiguredInferModel::Bindings bindings = configured.create_bindings().release();
    std::vector<uint8_t> input(model->input()->get_frame_size());
    std::vector<uint8_t> output(model->output()->get_frame_size());
    const std::string input_name = model->get_input_names().front();
    const std::string output_name = model->get_output_names().front();
    size_t counted = 0;
    for (int frame = 0; frame < 9; ++frame) {  // the last one warm
        counted = allocations_of([&] {
            // By name at every frame, as a program without kept stream handles binds.
            (void)bindings.input(input_name)
                ->set_buffer(hailort::MemoryView(input.data(), input.size()));
            (void)bindings.output(output_name)
                ->set_buffer(hailort::MemoryView(output.data(), output.size()));
            (void)configured.wait_for_async_ready(std::chrono::seconds(5));
            hailort::AsyncInferJob job =
                configured.run_async(bindings, [](const hailort::AsyncInferCompletionInfo&) {})
                    .release();
            (void)job.wait(std::chrono::seconds(5));
        });
    }
    return counted;
}

TEST(ForwardAllocations, OnlyTheReturnedTensorsAllocate) {
    hailort_sim::reset();
    zm_test::TempDir dir;
    zm_test::ScopedEnv runtime_dir{"HAILORT_SIM_RUNTIME_DIR", dir.path().c_str()};
    const size_t runtime_per_frame = runtime_allocations_per_frame();
    ZM::HailoRuntimeAgent agent(ZM_CLASSIFIER_MODEL);
    agent.Configure(ZM::json{{"DEVICE", ZM::json::array({{{"DeviceType", "HAILO8"}}})}});
    ZM::BasicTensorVector inputs(1);
    inputs[0].alloc(0, "", {1, 224, 224, 3}, ZM_UINT8, {}, nullptr);
    for (int frame = 0; frame < 8; ++frame) {
        agent.Forward(inputs);  // warms the frame slot, the per-thread buffers and the trace
    }
    ZM::BasicTensorVector outputs;
    const size_t forward = allocations_of([&] { outputs = agent.Forward(inputs); });
    ASSERT_EQ(outputs.size(), 1u);
    // Counted are all allocations on the calling thread, the runtime's included, which a
    // direct submission of the same model makes too. What the returned tensors need besides:
    // the vector of tensors, and for the one tensor its name (longer than a string holds in
    // place), its shape, its scale list and its element array. The agent itself makes no
    // other: its bindings and output blocks are kept from frame to frame.
    constexpr size_t kTensorsNeed = 1 + 4;
    std::printf("allocations of one Forward: %zu (the tensors need %zu, the runtime makes %zu)\n",
                forward, kTensorsNeed, runtime_per_frame);
    EXPECT_LE(forward, kTensorsNeed + runtime_per_frame);
}

}  // namespace
