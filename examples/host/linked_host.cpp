// A host that links the plug-in: it asks the plug-in what the model takes, configures an agent
// through the facade class, runs one frame of zeros and prints what came out.
//   linked_host MODEL [ARCH]      (ARCH defaults to HAILO8)
#include <hailo_runtime_agent.h>
#include <zm_exception.h>

#include <cstdio>
#include <exception>
#include <string>

#include "example_host.h"

int main(int argc, char** argv) {
    const std::optional<HostArguments> arguments = host_arguments(argc, argv);
    if (!arguments) {
        return 2;
    }
    try {
        // What the model takes, read from its file by the runtime, with no device.
        const char* info_text = ZM::getModelInfo(arguments->model.c_str());
        const ZM::json info = ZM::json::parse(info_text);
        freeModelInfo(info_text);

        ZM::HailoRuntimeAgent agent(arguments->model);
        agent.Configure(arguments->configuration);
        print_outputs(agent.Forward(zero_inputs(info)));
    } catch (const ZMException& report) {
        // The plug-in's report: its type and code, what failed, and where.
        std::fprintf(stderr, "%s", report.message.c_str());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "linked_host: %s\n", error.what());
        return 1;
    }
    return 0;
}
