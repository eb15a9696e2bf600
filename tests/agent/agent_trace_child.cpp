// A host process for the trace tests: loads the plug-in, configures an agent for the model given,
// runs one frame and ends normally, so that the plug-in's facility completes its trace file.
//   agent_trace_child <plug-in> <model file>
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "zm_runtime_agent_if.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    void* plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    auto* create =
        reinterpret_cast<ZM::RuntimeAgentIf* (*)(const char*)>(dlsym(plugin, "createRuntimeAgent"));
    auto* release =
        reinterpret_cast<void (*)(ZM::RuntimeAgentIf*)>(dlsym(plugin, "freeRuntimeAgent"));
    if (create == nullptr || release == nullptr) {
        return 4;
    }
    ZM::RuntimeAgentIf* agent = create(argv[2]);
    try {
        agent->Configure(ZM::json::parse(R"({"DEVICE": [{"DeviceType": "HAILO8"}]})"));
        ZM::BasicTensorVector inputs(1);
        inputs[0].alloc(0, "in", {1, 224, 224, 3}, ZM_UINT8, {}, nullptr);
        std::memset(inputs[0].data, 7, inputs[0].linear_size);
        agent->Forward(inputs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        release(agent);
        return 5;
    }
    release(agent);
    return 0;
}
