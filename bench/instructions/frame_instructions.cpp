// Runs a number of frames of one model through the agent or through the direct program, one
// thread, for an instruction count from outside (scripts/bench-instructions.sh runs it under
// callgrind twice with different frame counts, so that configuration and first-use costs cancel
// out of the difference).
//
//   frame_instructions agent|direct MODEL FRAMES INPUT_SHAPE
//
// INPUT_SHAPE is the agent's input tensor shape, dimensions joined by commas (1,224,224,3). The
// simulated devices are the stand-in's default, one Hailo-8, on a machine of the program's own.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "direct_pipeline.h"
#include "hailo_runtime_agent.h"

namespace {

std::vector<size_t> parse_shape(const std::string& text) {
    std::vector<size_t> shape;
    std::stringstream stream(text);
    std::string dimension;
    while (std::getline(stream, dimension, ',')) {
        shape.push_back(std::stoul(dimension));
    }
    return shape;
}

int run_agent(const std::string& model, long frames, const std::vector<size_t>& input_shape) {
    ZM::HailoRuntimeAgent agent(model);
    agent.Configure(ZM::json::parse(R"({"DEVICE": [{"DeviceType": "HAILO8"}]})"));
    ZM::BasicTensorVector inputs(1);
    inputs[0].alloc(0, "in", input_shape, ZM_UINT8, {}, nullptr);
    std::memset(inputs[0].data, 1, inputs[0].linear_size);
    for (long frame = 0; frame < frames; ++frame) {
        const ZM::BasicTensorVector outputs = agent.Forward(inputs);
        if (outputs.empty()) {
            return 1;
        }
    }
    return 0;
}

int run_direct(const std::string& model, long frames) {
    bench::DirectPipeline pipeline(model, {bench::device_id("0000:01:00.0")});
    bench::DirectBuffers buffers(pipeline, 1);
    for (long frame = 0; frame < frames; ++frame) {
        const char* failed = nullptr;
        const std::vector<std::vector<uint8_t>> outputs =
            bench::run_direct_frame(pipeline, buffers, 1, failed);
        if (failed != nullptr) {
            std::fprintf(stderr, "frame_instructions: %s\n", failed);
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: frame_instructions agent|direct MODEL FRAMES INPUT_SHAPE\n");
        return 2;
    }
    const std::string program = argv[1];
    const long frames = std::strtol(argv[3], nullptr, 10);
    if (program == "agent") {
        return run_agent(argv[2], frames, parse_shape(argv[4]));
    }
    if (program == "direct") {
        return run_direct(argv[2], frames);
    }
    std::fprintf(stderr, "frame_instructions: no program %s\n", program.c_str());
    return 2;
}
