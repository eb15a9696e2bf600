// Host processes that fork while their writer runs, end with exit() while threads trace and run
// Forward, load and unload the plug-in again and again, or unload a module whose records are
// still pending in the host's facility: none may crash or hang, and every trace file stays whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "run_program.h"
#include "sanitized_build.h"
#include "temp_dir.h"

namespace {

const char* const kFooter = "--------------end of trace--------------";

std::string traces_dir(const zm_test::TempDir& home) { return zm_test::traces_dir(home.path()); }

int run_host(const zm_test::TempDir& home, std::vector<std::string> args) {
    zm_test::write_trace_config(
        home.path(), "Host = full\nHailoRuntimeAgent = full\n__TraceStatisticsEnable = yes\n");
    args.insert(args.begin(), ZM_HARDENING_HOST);
    std::vector<std::string> env = {"HOME=" + home.path()};
    // In a forked child what the parent's other threads held is unreachable without being a leak.
    if (const char* asan = std::getenv("ASAN_OPTIONS"); asan != nullptr && args[1] == "fork")
        env.push_back(std::string("ASAN_OPTIONS=") + asan + ":detect_leaks=0");
    return zm_test::run_program(args, env, std::chrono::seconds(90));
}

// A trace file as its lines, and the checks every complete file passes.
struct TraceFile {
    explicit TraceFile(const std::string& path) {
        std::ifstream file(path);
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
    }

    size_t count(const std::string& part) const {
        size_t found = 0;
        for (const std::string& line : lines)
            found += line.find(part) != std::string::npos;
        return found;
    }

    // One header, one footer as the last line, and nothing but record lines in between.
    void expect_whole() const {
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(count("Started: "), 1u);
        EXPECT_EQ(count(kFooter), 1u);
        EXPECT_EQ(lines.back(), kFooter);
    }

    // How often each "<name>: <number>" message occurs, by number.
    std::map<int, int> numbers_of(const std::string& name) const {
        std::map<int, int> seen;
        const std::string marker = " " + name + ": ";
        for (const std::string& line : lines) {
            const size_t at = line.find(marker);
            if (at != std::string::npos)
                ++seen[std::stoi(line.substr(at + marker.size()))];
        }
        return seen;
    }

    std::vector<std::string> lines;
};

void expect_each_once(const std::map<int, int>& seen, int count, const std::string& what) {
    EXPECT_EQ(seen.size(), static_cast<size_t>(count)) << what;
    for (const auto& [number, times] : seen)
        EXPECT_EQ(times, 1) << what << " " << number;
}

TEST(HostFork, ChildTracesToItsOwnFileAndTheParentsStaysWhole) {
    if (zm_test::kThreadSanitizer)
        GTEST_SKIP() << "ThreadSanitizer does not support threads in the child of a multi-threaded "
                        "process";
    zm_test::TempDir home;
    ASSERT_EQ(run_host(home, {"fork"}), 0);

    const TraceFile parent(traces_dir(home) + "zm_trace.hardening_host.txt");
    parent.expect_whole();
    expect_each_once(parent.numbers_of("Parent::record"), 400, "parent record");
    EXPECT_EQ(parent.count("Child::"), 0u);

    const TraceFile child(traces_dir(home) + "zm_trace.hardening_host.1.txt");
    child.expect_whole();
    expect_each_once(child.numbers_of("Child::record"), 100, "child record");
    EXPECT_EQ(child.count("Child::error"), 1u);
    EXPECT_EQ(child.count("Parent::record"), 0u);
}

TEST(HostExit, ExitWhileThreadsTraceAndForwardCompletesTheFile) {
    zm_test::TempDir home;
    ASSERT_EQ(run_host(home, {"exit", ZM_PLUGIN_PATH, ZM_EXAMPLE_MODEL}), 7);
    const TraceFile trace(traces_dir(home) + "zm_trace.hardening_host.txt");
    trace.expect_whole();
    EXPECT_GT(trace.count("HailoRuntimeAgent::Forward"), 0u);
    EXPECT_GT(trace.count("Host::busy"), 0u);
    // The failing calls went on reporting while exit() ran: every logged report, written whole
    // or as the count line of its repeats, has its message and its location.
    const TraceFile log(traces_dir(home) + "zm_log.libhailo_runtime_agent.txt");
    const size_t entries = log.count("[ERROR]Incorrect value of parameter");
    EXPECT_EQ(log.count("but got 0."), entries);
    EXPECT_EQ(log.count(" [ZM::HailoRuntimeAgentImpl::Forward]"), entries);
    size_t reports = entries - log.count("[REPEATED] ");
    for (const std::string& line : log.lines)
        if (line.rfind("[REPEATED] ", 0) == 0)
            reports += std::stoul(line.substr(11));
    EXPECT_GE(reports, 20u);
}

TEST(HostReload, PluginLoadedAndUnloadedAHundredTimesWithTracingOn) {
    zm_test::TempDir home;
    ASSERT_EQ(run_host(home, {"reload", ZM_PLUGIN_PATH, ZM_EXAMPLE_MODEL}), 0);
    const TraceFile host(traces_dir(home) + "zm_trace.hardening_host.txt");
    host.expect_whole();
    expect_each_once(host.numbers_of("Host::round"), 100, "round");
    EXPECT_GT(host.count("HailoRuntimeAgent::Forward"), 0u);
    // In the other rounds the plug-in recorded into its own facility.
    const TraceFile plugin(traces_dir(home) + "zm_trace.libhailo_runtime_agent.txt");
    plugin.expect_whole();
    EXPECT_GT(plugin.count("HailoRuntimeAgent::Forward"), 0u);
}

TEST(HostUnload, ModuleRecordsPendingInTheSharedFacilityOutliveTheModule) {
    zm_test::TempDir home;
    ASSERT_EQ(run_host(home, {"unload", ZM_HARDENING_MODULE}), 0);
    const TraceFile trace(traces_dir(home) + "zm_trace.hardening_host.txt");
    trace.expect_whole();
    EXPECT_EQ(trace.count("/ Module::scope"), 50u);
    EXPECT_EQ(trace.count("\\ Module::scope  <-- "), 50u);
    expect_each_once(trace.numbers_of("Module::message"), 50, "module message");
    expect_each_once(trace.numbers_of("Host::after_unload"), 50, "host record");
    // The statistics name the module's trace point, whose text lived in the module.
    EXPECT_EQ(trace.count("Module::scope = ["), 1u);
}

}  // namespace
