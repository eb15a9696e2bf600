// A host process for the process and lifetime tests. It carries a tracing facility of its own,
// as a real host does, and does one of these, its exit status telling how it went (0: as
// expected; 2 and up: a step failed; the tests read the trace files it leaves in $HOME):
//   hardening_host fork                    forks while its writer runs and 4 threads trace; the
//                                          child traces and exits
//   hardening_host exit <plugin> <model>   exit(7) while 8 threads trace and 4 run Forward, 2 of
//                                          them with no input, so that every call fails and
//                                          reports
//   hardening_host reload <plugin> <model> loads, uses and unloads the plug-in 100 times
//   hardening_host unload <module>         shares its facility with a module, has it record,
//                                          unloads it while the records are pending, goes on
//   hardening_host storm <library> <end>   has the plug-in or the module report one failure 3
//                                          times, so that a repeat count is pending, then ends:
//                                          "exit" returns from main, "unload" unloads the
//                                          library first and checks that none of its threads
//                                          is left, "fork" forks a child that storms and exits
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"
#include "zm_basic_tensor.h"
#include "zm_runtime_agent_if.h"
#include "zm_trace.h"

ZM_TRACE_GROUP_DEFINE(Host);
// The plug-in's group, so that zm_trace.ini sets the level the plug-in's trace points read.
ZM_TRACE_GROUP_DEFINE(HailoRuntimeAgent);

namespace {

using namespace std::chrono_literals;
using Manage = ZMTrace::TracingFacility* (*)(ZMTrace::TracingFacility*);

void host_message(unsigned level, const char* name, const char* format, int value) {
    manageTracingFacility(nullptr)->tracePrintfDo(ZMTrace::Message, name, level, format, value);
}

// Threads that trace scopes and messages of the Host group until stopped.
class TracingThreads {
public:
    explicit TracingThreads(int count) {
        for (int i = 0; i < count; ++i) {
            m_threads.emplace_back([this, i] {
                for (int n = 0; !m_stop.load(std::memory_order_relaxed); ++n) {
                    ZMTrace::Tracer scope(manageTracingFacility(nullptr), &__zm_trace_Host,
                                          "Host::busy", ZMTrace::Level::Basic, nullptr);
                    host_message(ZMTrace::Level::Full, "Host::busy::message", "%d",
                                 i * 1000000 + n);
                    m_rounds.fetch_add(1, std::memory_order_relaxed);
                }
            });
        }
    }
    void stop() {
        m_stop = true;
        for (std::thread& thread : m_threads)
            thread.join();
        m_threads.clear();
    }
    // Threads still running at exit() are left to it.
    void leave_running() {
        for (std::thread& thread : m_threads)
            thread.detach();
        m_threads.clear();
    }
    ~TracingThreads() { stop(); }
    long rounds() const { return m_rounds.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_rounds{0};
    std::vector<std::thread> m_threads;
};

int fork_while_tracing() {
    TracingThreads busy(4);
    for (int i = 0; i < 200; ++i)
        host_message(ZMTrace::Level::Basic, "Parent::record", "%d", i);
    std::this_thread::sleep_for(50ms);
    const pid_t child = fork();
    if (child < 0)
        return 2;
    if (child == 0) {
        for (int i = 0; i < 100; ++i)
            host_message(ZMTrace::Level::Basic, "Child::record", "%d", i);
        // Level 0 takes the facility's mutex and waits for the writer.
        host_message(0, "Child::error", "%d", 0);
        std::exit(0);
    }
    for (int i = 200; i < 400; ++i)
        host_message(ZMTrace::Level::Basic, "Parent::record", "%d", i);
    const int child_status = zm_test::wait_for_exit(child, 30s);
    busy.stop();
    if (child_status != 0) {
        std::fprintf(stderr, "child ended with %d (-1: hung)\n", child_status);
        return 3;
    }
    return 0;
}

struct Plugin {
    void* library = nullptr;
    ZM::RuntimeAgentIf* (*create)(const char*) = nullptr;
    void (*free_agent)(ZM::RuntimeAgentIf*) = nullptr;
    Manage manage = nullptr;

    bool load(const char* path) {
        library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            std::fprintf(stderr, "%s\n", dlerror());
            return false;
        }
        create = reinterpret_cast<decltype(create)>(dlsym(library, "createRuntimeAgent"));
        free_agent = reinterpret_cast<decltype(free_agent)>(dlsym(library, "freeRuntimeAgent"));
        manage = reinterpret_cast<Manage>(dlsym(library, "manageTracingFacility"));
        return create != nullptr && free_agent != nullptr && manage != nullptr;
    }
};

// One frame of zeros for every input of the classifier example model.
ZM::BasicTensorVector classifier_inputs(std::vector<unsigned char>& pixels) {
    pixels.assign(224 * 224 * 3, 0);
    ZM::BasicTensorVector inputs(1);
    inputs[0].alloc(0, "input", {1, 224, 224, 3}, ZM_UINT8, {}, pixels.data());
    return inputs;
}

ZM::RuntimeAgentIf* configured_agent(Plugin& plugin, const char* model) {
    ZM::RuntimeAgentIf* agent = plugin.create(model);
    agent->Configure(ZM::json::parse(R"({"DEVICE":[{"DeviceType":"HAILO8"}]})"));
    return agent;
}

int exit_while_forwarding(const char* plugin_path, const char* model) {
    Plugin plugin;
    if (!plugin.load(plugin_path))
        return 2;
    plugin.manage(manageTracingFacility(nullptr));
    ZM::RuntimeAgentIf* agent = configured_agent(plugin, model);
    std::atomic<long> frames{0};
    std::atomic<long> failures{0};
    for (int i = 0; i < 4; ++i) {
        const bool failing = i % 2 == 1;
        std::thread([agent, failing, &frames, &failures] {
            std::vector<unsigned char> pixels;
            const ZM::BasicTensorVector inputs =
                failing ? ZM::BasicTensorVector() : classifier_inputs(pixels);
            for (;;) {
                try {
                    agent->Forward(inputs);
                    ++frames;
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        }).detach();
    }
    TracingThreads busy(8);
    while (frames.load() < 20 || failures.load() < 20 || busy.rounds() < 20)
        std::this_thread::sleep_for(5ms);
    busy.leave_running();
    std::exit(7);
}

int reload_repeatedly(const char* plugin_path, const char* model) {
    std::vector<unsigned char> pixels;
    const ZM::BasicTensorVector inputs = classifier_inputs(pixels);
    for (int round = 0; round < 100; ++round) {
        Plugin plugin;
        if (!plugin.load(plugin_path))
            return 2;
        // Every other round the plug-in records into the host's facility.
        const bool shared = round % 2 == 0;
        if (shared)
            plugin.manage(manageTracingFacility(nullptr));
        ZM::RuntimeAgentIf* agent = configured_agent(plugin, model);
        if (agent->Forward(inputs).size() != 1)
            return 3;
        plugin.free_agent(agent);
        host_message(ZMTrace::Level::Basic, "Host::round", "%d", round);
        if (shared)
            plugin.manage(reinterpret_cast<ZMTrace::TracingFacility*>(~uintptr_t{0}));
        if (dlclose(plugin.library) != 0)
            return 4;
    }
    return 0;
}

int unload_with_shared_records_pending(const char* module_path) {
    void* module = dlopen(module_path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    auto manage = reinterpret_cast<Manage>(dlsym(module, "manageTracingFacility"));
    auto record = reinterpret_cast<void (*)(int)>(dlsym(module, "hardening_module_record"));
    if (manage == nullptr || record == nullptr)
        return 3;
    manage(manageTracingFacility(nullptr));
    // Scopes and messages named by the module's own texts; nothing wakes the writer, so they are
    // still pending when the module goes.
    record(50);
    if (dlclose(module) != 0)
        return 4;
    for (int i = 0; i < 50; ++i)
        host_message(ZMTrace::Level::Basic, "Host::after_unload", "%d", i);
    return 0;
}

size_t thread_count() {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

// Has `library` report one failure 3 times: the test module through its entry point, the
// plug-in through an agent whose model parameters are not an object (which needs no runtime).
void library_storm(void* library) {
    using Report = void (*)(int);
    if (auto report = reinterpret_cast<Report>(dlsym(library, "hardening_module_report"))) {
        report(3);
        return;
    }
    using Create = ZM::RuntimeAgentIf* (*)(const char*);
    static ZM::RuntimeAgentIf* const agent =
        reinterpret_cast<Create>(dlsym(library, "createRuntimeAgent"))("storm");
    for (int i = 0; i < 3; ++i) {
        try {
            agent->Configure(ZM::json::array());
        } catch (const std::exception&) {
        }
    }
}

int end_in_a_storm(const char* library_path, const std::string& end) {
    // ThreadSanitizer's runtime starts a thread of its own at the first thread creation.
    std::thread([] {}).join();
    const size_t threads_before = thread_count();
    void* library = dlopen(library_path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    library_storm(library);
    if (end == "unload") {
        if (dlclose(library) != 0)
            return 4;
        // Unmapped (a library with unique-bound symbols never is), its trace writer and its
        // logger's timer ended with it.
        const bool unmapped = dlopen(library_path, RTLD_LAZY | RTLD_NOLOAD) == nullptr;
        return !unmapped || thread_count() == threads_before ? 0 : 5;
    }
    if (end == "fork") {
        const pid_t child = fork();
        if (child < 0)
            return 2;
        if (child == 0) {
            library_storm(library);
            std::exit(0);
        }
        const int child_status = zm_test::wait_for_exit(child, 30s);
        if (child_status != 0) {
            std::fprintf(stderr, "child ended with %d (-1: hung)\n", child_status);
            return 3;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "fork")
        return fork_while_tracing();
    if (mode == "exit" && argc == 4)
        return exit_while_forwarding(argv[2], argv[3]);
    if (mode == "reload" && argc == 4)
        return reload_repeatedly(argv[2], argv[3]);
    if (mode == "unload" && argc == 3)
        return unload_with_shared_records_pending(argv[2]);
    if (mode == "storm" && argc == 4)
        return end_in_a_storm(argv[2], argv[3]);
    std::fprintf(stderr, "usage: see the head of hardening_host.cpp\n");
    return 2;
}
