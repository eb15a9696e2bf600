#pragma once

// What the agent's tests share: the model and the device parameters they configure, inputs
// with their reference outputs from the stand-in, a fixture with a directory and device groups of
// its own, and a capture of the agent's trace.

#include <gtest/gtest.h>
#include <hailort_sim/control.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "captured_facility.h"
#include "hailo_runtime_agent.h"
#include "hailo_runtime_agent_internal.h"
#include "report_expect.h"
#include "sanitized_build.h"
#include "temp_dir.h"
#include "zm_trace.h"

ZM_TRACE_GROUP_DECLARE(HailoRuntimeAgent);

namespace zm_agent_test {

using hailort_sim::Operation;
using ZM::json;
using zm_test::expect_report;
using zm_test::ExpectedReport;

constexpr int kFramesPerThread = zm_test::sized_for_build(200, 25);

constexpr const char* kFailed = "Operation failed";
constexpr const char* kConfigure = "ZM::HailoRuntimeAgentImpl::Configure";
constexpr const char* kForward = "ZM::HailoRuntimeAgentImpl::Forward";

json device_params(const std::string& device_type);

extern const json kHailo8;

// One input "a" (UINT8 NHWC 4x4x3) and the outputs "x" (UINT8 NHWC 2x2x8, quantised),
// "y" (FLOAT32 HAILO NMS, 2 classes of up to 3 boxes) and "z" (UINT16 NCHW 2x3x4).
extern const char* const kModel;

// Host tensors matching the model's inputs, filled from `seed` so that every frame differs.
ZM::BasicTensorVector make_inputs(const std::vector<std::vector<size_t>>& shapes, uint32_t seed);

std::vector<std::vector<uint8_t>> reference(const std::string& model,
                                            const ZM::BasicTensorVector& inputs);

void expect_outputs(const ZM::BasicTensorVector& outputs,
                    const std::vector<std::vector<uint8_t>>& expected);

// Polls the stand-in until `frames` frames are in flight; false after five seconds.
bool wait_for_frames_in_flight(uint64_t frames);

class AgentTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override { hailort_sim::reset(); }

    std::string write_model(const std::string& name, const char* text);

    void use_inventory(const std::vector<std::pair<std::string, std::string>>& devices);

    ZM::BasicTensorVector model_inputs(uint32_t seed) const {
        return make_inputs({{1, 4, 4, 3}}, seed);
    }

    zm_test::TempDir dir_;
    // Groups of virtual devices are registered there: cases that run at the same time hold
    // none of each other's.
    zm_test::ScopedEnv runtime_dir_{"HAILORT_SIM_RUNTIME_DIR", dir_.path().c_str()};
    std::string model_;  // kModel, written into dir_
};

using AgentPtr = std::unique_ptr<ZM::RuntimeAgentIf, void (*)(ZM::RuntimeAgentIf*)>;

AgentPtr create_agent(const std::string& model);

// Records of the agent go into a facility of the test's own, as they would into a host's.
class CapturedTrace {
public:
    explicit CapturedTrace(unsigned level);
    ~CapturedTrace();

    // Stops recording, lets the writer finish and returns the text it wrote.
    std::string finish();

private:
    void restore();

    zm_test::CapturedFacility m_capture;
    unsigned m_previous_level;
};

}  // namespace zm_agent_test
