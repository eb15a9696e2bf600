/*
 * Prepares what an agent test runs on and judges what comes out. A test writes a model file,
 * creates an agent on it and forwards tensors from make_inputs; reference() then has the simulator
 * compute the bytes for the same model and inputs, and expect_outputs compares the two. Simulator
 * state is global, so the fixture resets it on both sides of a test. The trace level and facility
 * are global too, and CapturedTrace swaps them until finish() or its destructor puts them back.
 */
#include "agent_test_support.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

namespace zm_agent_test {
namespace {

std::string inventory(const std::vector<std::pair<std::string, std::string>>& devices) {
    // An explicit array makes an empty device list come out as [] and not as null.
    json list = json::array();
    for (const auto& [id, architecture] : devices) {
        list.push_back({{"id", id}, {"architecture", architecture}});
    }
    return json{{"format", "hailort-sim-inventory"}, {"version", 1}, {"devices", list}}.dump();
}

}  // namespace

json device_params(const std::string& device_type) {
    return json{{"DEVICE", json::array({json{{"DeviceType", device_type}}})}};
}

// Filled during static initialisation, so a test body may read it, but a static initialiser in
// another file must not rely on it.
const json kHailo8 = device_params("HAILO8");

const char* const kModel = R"({
  "format": "hailort-sim-model", "version": 1, "network_group": "net", "async_queue_size": 4,
  "inputs": [{"name": "a", "format": {"type": "UINT8", "order": "NHWC"},
              "shape": {"height": 4, "width": 4, "features": 3}}],
  "outputs": [
    {"name": "x", "format": {"type": "UINT8", "order": "NHWC"},
     "shape": {"height": 2, "width": 2, "features": 8}, "quant_info": {"qp_zp": 127.9, "qp_scale": 0.5}},
    {"name": "y", "format": {"type": "FLOAT32", "order": "HAILO_NMS"},
     "nms_shape": {"number_of_classes": 2, "max_bboxes_per_class": 3}},
    {"name": "z", "format": {"type": "UINT16", "order": "NCHW"},
     "shape": {"height": 2, "width": 3, "features": 4}}]})";

ZM::BasicTensorVector make_inputs(const std::vector<std::vector<size_t>>& shapes, uint32_t seed) {
    ZM::BasicTensorVector inputs;
    for (const auto& shape : shapes) {
        ZM::BasicTensor tensor;
        tensor.alloc(0, "ignored", shape, ZM_UINT8, {}, nullptr);
        auto* bytes = static_cast<unsigned char*>(tensor.data);
        for (size_t i = 0; i < tensor.linear_size; ++i) {
            // Only the low byte is kept. As 131 is odd, seeds 0 to 255 start with different bytes;
            // the shift keeps seed 256 from repeating seed 0, since 256 * 131 is 0 modulo 256 and
            // the shift adds 1.
            bytes[i] = static_cast<unsigned char>(seed * 131 + i * 7 + (seed >> 8));
        }
        inputs.push_back(std::move(tensor));
    }
    return inputs;
}

std::vector<std::vector<uint8_t>> reference(const std::string& model,
                                            const ZM::BasicTensorVector& inputs) {
    std::vector<hailort::MemoryView> views;
    for (const auto& tensor : inputs) {
        views.emplace_back(tensor.data, tensor.linear_size * tensor.element_size);
    }
    auto outputs = hailort_sim::reference_outputs(model, views);
    // A failure is recorded and an empty list returned, so the caller keeps running with nothing
    // to compare against.
    EXPECT_TRUE(outputs.has_value()) << outputs.status();
    return outputs ? outputs.value() : std::vector<std::vector<uint8_t>>{};
}

void expect_outputs(const ZM::BasicTensorVector& outputs,
                    const std::vector<std::vector<uint8_t>>& expected) {
    ASSERT_EQ(outputs.size(), expected.size());
    for (size_t i = 0; i < outputs.size(); ++i) {
        const size_t bytes = outputs[i].linear_size * outputs[i].element_size;
        // Sizes must agree before memcmp, which reads that many bytes from both sides.
        ASSERT_EQ(bytes, expected[i].size()) << "output " << i;
        EXPECT_EQ(std::memcmp(outputs[i].data, expected[i].data(), bytes), 0) << "output " << i;
    }
}

bool wait_for_frames_in_flight(uint64_t frames) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Waits for an exact count, so the count has to stay there long enough for a poll to see it.
    while (hailort_sim::observe().frames_in_flight != frames) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void AgentTest::SetUp() {
    hailort_sim::reset();
    model_ = write_model("model.json", kModel);
}

std::string AgentTest::write_model(const std::string& name, const char* text) {
    const std::string path = dir_.path() + name;
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(path) << text;
    return path;
}

void AgentTest::use_inventory(const std::vector<std::pair<std::string, std::string>>& devices) {
    std::string error;
    ASSERT_EQ(hailort_sim::replace_inventory(inventory(devices), &error), HAILO_SUCCESS) << error;
}

AgentPtr create_agent(const std::string& model) {
    return AgentPtr(createRuntimeAgent(model.c_str()), freeRuntimeAgent);
}

CapturedTrace::CapturedTrace(unsigned level) : m_previous_level(__zm_trace_HailoRuntimeAgent) {
    manageTracingFacility(m_capture.get());
    __atomic_store_n(&__zm_trace_HailoRuntimeAgent, level, __ATOMIC_RELAXED);
}

CapturedTrace::~CapturedTrace() {
    if (m_capture.get() != nullptr) {
        restore();
    }
}

std::string CapturedTrace::finish() {
    // The agent must be detached before the facility is finished, or it could still record into
    // it.
    restore();
    return m_capture.finish_text();
}

void CapturedTrace::restore() {
    __atomic_store_n(&__zm_trace_HailoRuntimeAgent, m_previous_level, __ATOMIC_RELAXED);
    manageTracingFacility(reinterpret_cast<ZMTrace::TracingFacility*>(~uintptr_t{0}));
}

}  // namespace zm_agent_test
