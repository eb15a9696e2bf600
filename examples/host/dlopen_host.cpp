// A host that loads the plug-in with dlopen, as a host framework does: it finds the entry points
// by their plain names, asks what the model takes, creates and configures an agent, runs one
// frame of zeros and prints what came out. It links nothing of the plug-in.
//   dlopen_host MODEL [ARCH]      (ARCH defaults to HAILO8; the plug-in is ZM_PLUGIN_PATH)
#include <dlfcn.h>

#include <hailo_runtime_agent.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "example_host.h"

// An entry point by its plain name, with the type the plug-in's header declares for it.
template <typename Function>
Function* entry_point(void* plugin, const char* name) {
    void* symbol = dlsym(plugin, name);
    if (symbol == nullptr) {
        throw std::runtime_error(std::string("the plug-in has no entry point ") + name);
    }
    return reinterpret_cast<Function*>(symbol);
}

int main(int argc, char** argv) {
    const std::optional<HostArguments> arguments = host_arguments(argc, argv);
    if (!arguments) {
        return 2;
    }
    // Never closed: the plug-in's exceptions and its trace file live until the process ends.
    void* plugin = dlopen(ZM_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) {
        std::fprintf(stderr, "dlopen_host: %s\n", dlerror());
        return 1;
    }
    try {
        const auto get_model_info = entry_point<decltype(ZM::getModelInfo)>(plugin, "getModelInfo");
        const auto free_model_info = entry_point<decltype(freeModelInfo)>(plugin, "freeModelInfo");
        const auto create_agent =
            entry_point<decltype(createRuntimeAgent)>(plugin, "createRuntimeAgent");
        const auto free_agent = entry_point<decltype(freeRuntimeAgent)>(plugin, "freeRuntimeAgent");

        const char* info_text = get_model_info(arguments->model.c_str());
        const ZM::json info = ZM::json::parse(info_text);
        free_model_info(info_text);

        const std::unique_ptr<ZM::RuntimeAgentIf, void (*)(ZM::RuntimeAgentIf*)> agent(
            create_agent(arguments->model.c_str()), free_agent);
        agent->Configure(arguments->configuration);
        print_outputs(agent->Forward(zero_inputs(info)));
    } catch (const std::exception& error) {
        // The plug-in's reports (ZMException, whose type lives in the plug-in) are
        // std::exceptions whose what() is the whole report.
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
