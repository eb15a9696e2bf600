// The HailoRT runtime library in this process, as the plug-in's loading brought it in.
#pragma once

#include <optional>
#include <string>

namespace zm_host {

struct LoadedRuntime {
    std::string path;
    std::string version;    // "4.19.0"; empty when neither the library nor its name tells
    bool stand_in = false;  // the project's HailoRT stand-in, under whatever file name
};

// The loaded libhailort (the vendor's) or libhailort_sim (the stand-in), if any. The version
// comes from the library's hailo_get_library_version when it has that function, else from the
// version its file name ends in.
std::optional<LoadedRuntime> loaded_runtime();

// "4.19.0" of "libhailort.so.4.19.0"; empty when the name carries no version after ".so.".
std::string version_in_library_name(const std::string& name);

}  // namespace zm_host
