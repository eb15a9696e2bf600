// Each test process gets a simulated machine of its own: ctest runs the cases of one program as
// processes at once, and on a machine a device belongs to one virtual device at a time, so two
// cases that each take a device without the service would meet. The processes a case starts
// inherit its machine, so that the cases about several processes share theirs.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::string& machine_made_here() {
    static std::string path;
    return path;
}

void remove_machine() {
    std::error_code ignored;
    std::filesystem::remove_all(machine_made_here(), ignored);
}

const bool machine_chosen = [] {
    const char* root = std::getenv("ZM_TEST_SIM_MACHINES");
    if (root == nullptr || std::getenv("HAILORT_SIM_RUNTIME_DIR") != nullptr) {
        return false;
    }
    ::mkdir(root, 0700);
    std::string pattern = std::string(root) + "/machine-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return false;
    }
    ::setenv("HAILORT_SIM_RUNTIME_DIR", pattern.c_str(), 1);
    machine_made_here() = pattern;
    std::atexit(remove_machine);
    return true;
}();

}  // namespace
