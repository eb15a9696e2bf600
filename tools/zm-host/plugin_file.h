// What the plug-in's file says about itself without being loaded: its release and the
// libraries it was linked against.
#pragma once

#include <string>
#include <vector>

namespace zm_host {

struct PluginFileFacts {
    std::string version;              // the text of its .zm_version section; empty without one
    std::vector<std::string> needed;  // the libraries it needs (DT_NEEDED), in the file's order
};

// Reads the section headers and the dynamic section of a 64-bit ELF file. Throws HostError
// naming the file when it cannot be read or is no such ELF file.
PluginFileFacts read_plugin_file(const std::string& path);

// The entry of `needed` that is a HailoRT runtime (the vendor's libhailort or the stand-in's
// libhailort_sim), or empty.
std::string runtime_library_needed(const std::vector<std::string>& needed);

}  // namespace zm_host
