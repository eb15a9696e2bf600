// Host processes that fork while their writer runs, end with exit() while threads trace and run
// Forward, load and unload the plug-in again and again, unload a module whose records are still
// pending in the host's facility, or end while a repeat count of the plug-in's log is pending,
// with a HOME its files cannot go to: none may crash or hang, and every trace file stays whole.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <tuple>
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

// Where the host's HOME leads: a usable home, or one where the per-user files cannot go, the
// last two as the unprivileged user whose home is /nonexistent (HOME set to it, or unset so that
// the password database gives it).
constexpr const char* kPluginLog = "zm_log.libhailo_runtime_agent.txt";
constexpr const char* kModuleLog = "zm_log.libhardening_trace_module.txt";

enum class Home { Usable, IsAFile, OthersCanWrite, Nonexistent, UnsetNobody };

struct HomeRow {
    const char* name;
    Home home;
};

// How the host ends: exit and fork with the plug-in loaded (which is never unmapped, since it
// has unique-bound symbols), unload with the module, which is.
struct EndRow {
    const char* end;
    const char* library;
    const char* log_name;
};

class HostStorm : public testing::TestWithParam<std::tuple<HomeRow, EndRow>> {};

// Exit, unload and fork while a count is pending: the logger writes it, or, when it cannot,
// says so once on standard error, and the process ends with its own status.
TEST_P(HostStorm, EndsWithItsOwnStatusAndTellsOnceWhatItsFilesMissed) {
    namespace fs = std::filesystem;
    const Home kind = std::get<0>(GetParam()).home;
    const EndRow& ending = std::get<1>(GetParam());
    const std::string end = ending.end;
    if (end == "fork" && zm_test::kThreadSanitizer)
        GTEST_SKIP() << "ThreadSanitizer does not support threads in the child of a multi-threaded "
                        "process";
    zm_test::TempDir base;
    std::string home = base.path() + "home";
    std::vector<std::string> args;
    switch (kind) {
        case Home::Usable: fs::create_directory(home); break;
        case Home::IsAFile: std::ofstream(home) << "not a directory"; break;
        case Home::OthersCanWrite:
            fs::create_directory(home);
            fs::permissions(home, fs::perms::all);
            break;
        case Home::Nonexistent:
        case Home::UnsetNobody: {
            const passwd* nobody = getpwnam("nobody");
            if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0 || nobody == nullptr ||
                std::string(nobody->pw_dir) != "/nonexistent" || fs::exists("/nonexistent"))
                GTEST_SKIP() << "needs root, setpriv and a user nobody whose home is missing";
            args = {"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                    "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "/usr/bin/env"};
            if (kind == Home::UnsetNobody)
                args.insert(args.end(), {"-u", "HOME"});
            home = "/nonexistent";
            break;
        }
    }
    args.insert(args.end(), {ZM_HARDENING_HOST, "storm", ending.library, end});
    std::vector<std::string> env = {"HOME=" + home};
    // In a forked child what the parent's other threads held is unreachable without being a
    // leak; so is what the unloaded module's process-wide objects, which are never destroyed,
    // still hold once the module is unmapped.
    if (const char* asan = std::getenv("ASAN_OPTIONS"); asan != nullptr && end != "exit")
        env.push_back(std::string("ASAN_OPTIONS=") + asan + ":detect_leaks=0");
    const std::string err_path = base.path() + "err";
    const int status =
        zm_test::run_program(args, env, std::chrono::seconds(60), {std::string(), err_path});
    const std::string err = zm_test::read_file(err_path);
    ASSERT_EQ(status, 0) << err;

    const auto lines_of = [&err](const std::string& text) {
        size_t count = 0;
        for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1))
            ++count;
        return count;
    };
    // The child of the fork is a process of its own, which tells its own.
    const size_t processes = end == "fork" ? 2 : 1;
    const size_t told = kind == Home::Usable ? 0 : processes;
    EXPECT_EQ(lines_of("zelmora: not every report reached the log"), told) << err;
    EXPECT_EQ(lines_of("zelmora: not every trace record reached the trace file"), told) << err;
    if (kind == Home::Usable) {
        // The first repeat was written at once, the second when the plug-in's logger finished.
        const TraceFile log(zm_test::traces_dir(home + "/") + ending.log_name);
        EXPECT_EQ(
            std::count(log.lines.begin(), log.lines.end(), "[ERROR]Incorrect value of parameter"),
            1);
        EXPECT_EQ(log.count("[REPEATED] 1 more time in "), 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostStorm,
    testing::Combine(testing::Values(HomeRow{"Usable", Home::Usable},
                                     HomeRow{"IsAFile", Home::IsAFile},
                                     HomeRow{"OthersCanWrite", Home::OthersCanWrite},
                                     HomeRow{"NonexistentAsNobody", Home::Nonexistent},
                                     HomeRow{"UnsetAsNobody", Home::UnsetNobody}),
                     testing::Values(EndRow{"exit", ZM_PLUGIN_PATH, kPluginLog},
                                     EndRow{"fork", ZM_PLUGIN_PATH, kPluginLog},
                                     EndRow{"unload", ZM_HARDENING_MODULE, kModuleLog})),
    [](const testing::TestParamInfo<std::tuple<HomeRow, EndRow>>& row) {
        return std::string(std::get<0>(row.param).name) + "_" + std::get<1>(row.param).end;
    });

}  // namespace
