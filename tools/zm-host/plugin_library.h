// The plug-in loaded with dlopen, as a host framework loads it, and where zm-host looks for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zm_runtime_agent_if.h"

namespace zm_host {

// One supported device type as the plug-in reported it.
struct DeviceTypeCount {
    std::string runtime_name;
    std::string device_type;
    int32_t device_count = 0;
};

struct AgentDeleter {
    void (*free_agent)(ZM::RuntimeAgentIf*) = nullptr;
    void operator()(ZM::RuntimeAgentIf* agent) const { free_agent(agent); }
};
using AgentPtr = std::unique_ptr<ZM::RuntimeAgentIf, AgentDeleter>;

// The runtime-agent plug-in, loaded the way a host framework loads it: dlopen, then the exported
// entry points by their plain names. Nothing of the plug-in is linked in.
class PluginLibrary {
public:
    // Throws HostError naming the path and the loader's reason when the library cannot be loaded
    // or lacks an entry point.
    explicit PluginLibrary(const std::string& path);
    ~PluginLibrary();

    // The library stays loaded until the process ends: exceptions thrown by the plug-in carry
    // vtables that live in it, and its tracing facility completes the trace file at exit.
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    const std::string& path() const { return m_path; }

    AgentPtr create_agent(const std::string& model) const;
    // The filled entries of the plug-in's table, in its order.
    std::vector<DeviceTypeCount> supported_device_types() const;
    // The JSON text of the device status report for one architecture.
    std::string device_status(const std::string& device_type) const;
    // The JSON text of the plug-in's description of a model file (getModelInfo): its inputs and
    // outputs as the runtime reads them, with no device. Throws HostError for a plug-in without
    // that entry point.
    std::string model_info(const std::string& model) const;
    // Sets the level of the plug-in's trace group HailoRuntimeAgent (1 Basic, 2 Detailed,
    // 3 Full) in place of the one zm_trace.ini gave it at load. Throws HostError for a plug-in
    // without that group.
    void set_trace_level(unsigned level) const;

private:
    struct EntryPoints;
    std::string m_path;
    std::unique_ptr<const EntryPoints> m_entry_points;
};

// The plug-in zm-host uses without --plugin: the one installed or built beside the program.
// Throws HostError listing the places it looked when there is none.
std::string default_plugin_path();

}  // namespace zm_host
