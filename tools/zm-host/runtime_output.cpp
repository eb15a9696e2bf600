// Sets the runtime's logger variables, leaving those the user set alone.
#include "runtime_output.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace zm_host {

std::string runtime_log_directory() {
    namespace fs = std::filesystem;
    const char* home = getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return (fs::path(home) / ".local/share/Zelmora/").lexically_normal().string();
    }
    std::error_code error;
    const fs::path temporary = fs::temp_directory_path(error);
    return ((error ? fs::path("/tmp") : temporary) / ("Zelmora-" + std::to_string(geteuid())))
               .string() +
           "/";
}

void direct_runtime_output(bool verbose) {
    if (getenv("HAILORT_LOGGER_PATH") == nullptr) {
        const std::string directory = runtime_log_directory();
        std::error_code error;
        std::filesystem::create_directories(directory, error);
        // A directory that cannot be made gets no log file rather than one in the current one.
        setenv("HAILORT_LOGGER_PATH", error ? "NONE" : directory.c_str(), 1);
    }
    if (!verbose && getenv("HAILORT_CONSOLE_LOGGER_LEVEL") == nullptr) {
        setenv("HAILORT_CONSOLE_LOGGER_LEVEL", "critical", 1);
    }
}

}  // namespace zm_host
