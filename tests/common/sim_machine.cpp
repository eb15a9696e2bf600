// Each test and benchmark process gets a simulated machine of its own: ctest runs the cases of
// one program as processes at once, and on a machine a device belongs to one virtual device at a
// time, so two cases that each take a device without the service would meet, as would a
// benchmark and any other program that holds the default registry's devices. The processes a
// case or a benchmark starts inherit its machine, so that the cases about several processes
// share theirs. The machines go below ZM_TEST_SIM_MACHINES when the test runner names it, else
// in the temporary directory.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

struct Machine {
    std::string path;
    pid_t maker = 0;
};

Machine& machine_made_here() {
    static Machine machine;
    return machine;
}

// Only by the process that made it: a forked child that ends with exit() runs this handler too,
// while its parent still uses the machine.
void remove_machine() {
    if (machine_made_here().maker == ::getpid()) {
        std::error_code ignored;
        fs::remove_all(machine_made_here().path, ignored);
    }
}

std::string machine_pattern() {
    if (const char* root = std::getenv("ZM_TEST_SIM_MACHINES")) {
        ::mkdir(root, 0700);
        return std::string(root) + "/machine-XXXXXX";
    }
    std::error_code error;
    const fs::path temporary = fs::temp_directory_path(error);
    return ((error ? fs::path("/tmp") : temporary) / "zm-sim-machine-XXXXXX").string();
}

const bool machine_chosen = [] {
    if (std::getenv("HAILORT_SIM_RUNTIME_DIR") != nullptr) {
        return false;
    }
    std::string pattern = machine_pattern();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return false;
    }
    ::setenv("HAILORT_SIM_RUNTIME_DIR", pattern.c_str(), 1);
    machine_made_here() = {pattern, ::getpid()};
    std::atexit(remove_machine);
    return true;
}();

}  // namespace
