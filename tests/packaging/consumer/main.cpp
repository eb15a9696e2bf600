// Links the installed plug-in, creates an agent through the entry point and through the facade,
// catches the report of a bad configuration by its type, and asks for the attached device types.
#include <hailo_runtime_agent.h>
#include <zm_basic_tensor.h>
#include <zm_exception.h>
#include <zm_version.h>

#include <cstdio>
#include <string>

int main() {
    ZM::RuntimeAgentIf* agent = createRuntimeAgent("consumer-model.hef");
    if (agent == nullptr || agent->getModelName() != "consumer-model.hef" ||
        agent->GetOutputTensorCount() != 0) {
        std::fprintf(stderr, "createRuntimeAgent gave an unexpected agent\n");
        return 1;
    }
    freeRuntimeAgent(agent);

    ZM::HailoRuntimeAgent facade("facade-model.hef");
    if (facade.getModelName() != "facade-model.hef") {
        std::fprintf(stderr, "the facade lost its model name\n");
        return 1;
    }
    try {
        facade.Configure(ZM::json::object());
        std::fprintf(stderr, "a configuration without a DEVICE section was accepted\n");
        return 1;
    } catch (const ZMException& report) {
        const std::string first_line = report.message.substr(0, report.message.find('\n'));
        std::printf("caught ZMException of type %d: %s\n", static_cast<int>(report.errorType),
                    first_line.c_str());
    }

    // Discovery reports a runtime that cannot scan (no driver, say) as a ZMException too.
    try {
        const size_t capacity = getNumberOfSupportedDeviceTypes();
        const ZM::RuntimeDeviceType* types = ZM::getSupportedDeviceTypes();
        for (size_t i = 0; i < capacity && !types[i].device_type.empty(); ++i) {
            std::printf("device type %s: %d\n", types[i].device_type.c_str(),
                        types[i].device_count);
        }
    } catch (const ZMException& report) {
        std::printf("device discovery failed: %s\n",
                    report.message.substr(0, report.message.find('\n')).c_str());
    }
    std::printf("consumer ok, version %s, plug-in %s\n", ZM_VERSION_STRING, ZM_PLUGIN_PATH);
    return 0;
}
