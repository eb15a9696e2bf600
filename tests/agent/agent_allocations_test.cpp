// How many heap allocations one Forward makes once the agent is warm; the aim is only those of the
// tensors it returns. Counted with a replaced operator new on the calling thread, in a program of
// its own so that the replacement touches no other test.

#include <gtest/gtest.h>
#include <hailort_sim/control.hpp>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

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

TEST(ForwardAllocations, OnlyTheReturnedTensorsAllocate) {
    hailort_sim::reset();
    zm_test::TempDir dir;
    zm_test::ScopedEnv runtime_dir{"HAILORT_SIM_RUNTIME_DIR", dir.path().c_str()};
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
    // Counted are all allocations on the calling thread, the runtime's included. What the
    // returned tensors need: the vector of tensors, and for the one tensor its name (longer
    // than a string holds in place), its shape, its scale list and its element array. The
    // agent itself makes no other: its bindings and output blocks are kept from frame to
    // frame. The other two are the runtime's, inside run_async: the stand-in's record of the
    // submitted frame and its copy of the bound buffers (the real runtime makes its own).
    constexpr size_t kTensorsNeed = 1 + 4;
    constexpr size_t kRuntimeSubmission = 2;
    std::printf("allocations of one Forward: %zu (the tensors need %zu)\n", forward, kTensorsNeed);
    EXPECT_LE(forward, kTensorsNeed + kRuntimeSubmission);
}

}  // namespace
