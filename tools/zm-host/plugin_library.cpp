// dlopen, the entry points by their plain names, and the calls zm-host makes through them.
#include "plugin_library.h"

#include <dlfcn.h>

#include <filesystem>

#include "host_error.h"
#include "hailo_runtime_agent.h"

namespace zm_host {

// The pointer types come from the plug-in's own declarations, so a changed signature fails to
// compile here instead of misbehaving at run time.
struct PluginLibrary::EntryPoints {
    decltype(&::createRuntimeAgent) createRuntimeAgent = nullptr;
    decltype(&::freeRuntimeAgent) freeRuntimeAgent = nullptr;
    decltype(&::getNumberOfSupportedDeviceTypes) getNumberOfSupportedDeviceTypes = nullptr;
    decltype(&ZM::getSupportedDeviceTypes) getSupportedDeviceTypes = nullptr;
    decltype(&ZM::getDeviceStatus) getDeviceStatus = nullptr;
    decltype(&::freeDeviceStatus) freeDeviceStatus = nullptr;
    // Newer than the others: null in a plug-in that predates them.
    decltype(&ZM::getModelInfo) getModelInfo = nullptr;
    decltype(&::freeModelInfo) freeModelInfo = nullptr;
    // The level of the plug-in's trace group, which every module that defines the group shares.
    unsigned* trace_level = nullptr;
};

namespace {

template <typename Function>
void resolve(void* handle, const std::string& path, const char* name, Function** target) {
    dlerror();
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        throw HostError("cannot use plug-in " + path + ": it has no entry point " + name);
    }
    *target = reinterpret_cast<Function*>(symbol);
}

template <typename Function>
void resolve_if_there(void* handle, const char* name, Function** target) {
    *target = reinterpret_cast<Function*>(dlsym(handle, name));
}

}  // namespace

namespace {

// --plugin names a file: without a slash, dlopen would search the library path for the name
// instead, and say that a file that is right here does not exist.
std::string as_file_path(const std::string& path) {
    return path.find('/') == std::string::npos ? "./" + path : path;
}

}  // namespace

PluginLibrary::PluginLibrary(const std::string& path) : m_path(path) {
    void* handle = dlopen(as_file_path(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        // The loader's reason names the file (the plug-in or a library it needs).
        throw HostError(std::string("cannot load plug-in: ") + (reason != nullptr ? reason : path));
    }
    auto entry_points = std::make_unique<EntryPoints>();
    resolve(handle, path, "createRuntimeAgent", &entry_points->createRuntimeAgent);
    resolve(handle, path, "freeRuntimeAgent", &entry_points->freeRuntimeAgent);
    resolve(handle, path, "getNumberOfSupportedDeviceTypes",
            &entry_points->getNumberOfSupportedDeviceTypes);
    resolve(handle, path, "getSupportedDeviceTypes", &entry_points->getSupportedDeviceTypes);
    resolve(handle, path, "getDeviceStatus", &entry_points->getDeviceStatus);
    resolve(handle, path, "freeDeviceStatus", &entry_points->freeDeviceStatus);
    resolve_if_there(handle, "getModelInfo", &entry_points->getModelInfo);
    resolve_if_there(handle, "freeModelInfo", &entry_points->freeModelInfo);
    resolve_if_there(handle, "__zm_trace_HailoRuntimeAgent", &entry_points->trace_level);
    m_entry_points = std::move(entry_points);
}

PluginLibrary::~PluginLibrary() = default;

AgentPtr PluginLibrary::create_agent(const std::string& model) const {
    return AgentPtr(m_entry_points->createRuntimeAgent(model.c_str()),
                    AgentDeleter{m_entry_points->freeRuntimeAgent});
}

std::vector<DeviceTypeCount> PluginLibrary::supported_device_types() const {
    const size_t capacity = m_entry_points->getNumberOfSupportedDeviceTypes();
    const ZM::RuntimeDeviceType* table = m_entry_points->getSupportedDeviceTypes();
    // A call writes its entries from the start and leaves later ones as they were; in this
    // process no earlier call exists, so the answer ends at the first empty entry.
    std::vector<DeviceTypeCount> types;
    for (size_t i = 0; i < capacity && !table[i].device_type.empty(); ++i) {
        types.push_back(
            DeviceTypeCount{table[i].runtime_name, table[i].device_type, table[i].device_count});
    }
    return types;
}

std::string PluginLibrary::device_status(const std::string& device_type) const {
    const std::unique_ptr<const char, void (*)(const char*)> text(
        m_entry_points->getDeviceStatus(device_type.c_str()), m_entry_points->freeDeviceStatus);
    if (text == nullptr) {
        throw HostError("the plug-in returned no device status for " + device_type +
                        " (out of memory)");
    }
    return std::string(text.get());
}

std::string PluginLibrary::model_info(const std::string& model) const {
    if (m_entry_points->getModelInfo == nullptr || m_entry_points->freeModelInfo == nullptr) {
        throw HostError("plug-in " + m_path +
                        " cannot describe models: it has no entry point getModelInfo (it is "
                        "older than this zm-host)");
    }
    const std::unique_ptr<const char, void (*)(const char*)> text(
        m_entry_points->getModelInfo(model.c_str()), m_entry_points->freeModelInfo);
    if (text == nullptr) {
        throw HostError("the plug-in returned no description of " + model + " (out of memory)");
    }
    return std::string(text.get());
}

void PluginLibrary::set_trace_level(unsigned level) const {
    if (m_entry_points->trace_level == nullptr) {
        throw HostError("plug-in " + m_path +
                        " cannot be traced: it has no trace group __zm_trace_HailoRuntimeAgent");
    }
    // Trace points read the level with relaxed atomic loads.
    __atomic_store_n(m_entry_points->trace_level, level, __ATOMIC_RELAXED);
}

std::string default_plugin_path() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        throw HostError("cannot find the plug-in: the program's own path is unknown (" +
                        error.message() + "); give --plugin PATH");
    }
    // Candidates relative to the program: beside it, the installed layout, the build tree.
    const std::filesystem::path directory = program.parent_path();
    const char* const relative_candidates[] = {ZM_HOST_PLUGIN_FILE_NAME, ZM_HOST_INSTALLED_PLUGIN,
                                               ZM_HOST_BUILT_PLUGIN};
    std::string tried;
    for (const char* relative : relative_candidates) {
        const std::filesystem::path candidate = (directory / relative).lexically_normal();
        if (std::filesystem::exists(candidate, error)) {
            return candidate.string();
        }
        tried += (tried.empty() ? "" : ", ") + candidate.string();
    }
    throw HostError("cannot find the plug-in (looked for " + tried + "); give --plugin PATH");
}

}  // namespace zm_host
