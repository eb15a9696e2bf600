// Finds the runtime among the loaded objects and asks it for its version.
#include "loaded_runtime.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdint>
#include <filesystem>

#include "plugin_file.h"

namespace zm_host {

namespace {

int note_runtime(dl_phdr_info* info, size_t /*size*/, void* data) {
    const std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
    const std::string name = std::filesystem::path(path).filename().string();
    if (!runtime_library_needed({name}).empty()) {
        *static_cast<std::string*>(data) = path;
        return 1;
    }
    return 0;
}

// The shape of the runtime's hailo_version_t and hailo_get_library_version, which zm-host looks
// up at run time instead of compiling against the runtime's headers.
struct LibraryVersion {
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
};
using GetLibraryVersion = int (*)(LibraryVersion*);

// The version the library reports, and whether it is the stand-in, whose C functions carry
// names of their own ("hailo_sim_...") whatever its file is called.
LoadedRuntime inspect_library(const std::string& path) {
    LoadedRuntime runtime{path, "", false};
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) {
        return runtime;
    }
    runtime.stand_in = dlsym(handle, "hailo_sim_init_vdevice_params") != nullptr;
    std::string& version = runtime.version;
    if (void* symbol = dlsym(handle, "hailo_get_library_version")) {
        LibraryVersion parts{};
        if (reinterpret_cast<GetLibraryVersion>(symbol)(&parts) == 0) {
            version = std::to_string(parts.major) + "." + std::to_string(parts.minor) + "." +
                      std::to_string(parts.revision);
        }
    }
    dlclose(handle);
    return runtime;
}

}  // namespace

std::string version_in_library_name(const std::string& name) {
    const size_t at = name.find(".so.");
    return at == std::string::npos ? "" : name.substr(at + 4);
}

std::optional<LoadedRuntime> loaded_runtime() {
    std::string path;
    dl_iterate_phdr(note_runtime, &path);
    if (path.empty()) {
        return std::nullopt;
    }
    LoadedRuntime runtime = inspect_library(path);
    if (runtime.version.empty()) {
        runtime.version = version_in_library_name(std::filesystem::path(path).filename().string());
    }
    return runtime;
}

}  // namespace zm_host
