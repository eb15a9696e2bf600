// `run --trace` and the trace subcommands without a file: the trace is recorded without the
// user's zm_trace.ini being touched, its real path is printed, and the newest trace taken is
// the user's own even among files planted beside it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "temp_dir.h"
#include "zm_host_process.h"

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

const char* const kModel = ZM_EXAMPLE_MODELS "/classifier.hmodel.json";
const char* const kTraceName = "zm_trace.libhailo_runtime_agent.txt";

class RunTrace : public ::testing::Test {
protected:
    ProgramResult zm_host(const std::vector<std::string>& args, const std::string& home) {
        return run_zm_host(args, {"HOME=" + home});
    }
    ProgramResult zm_host(const std::vector<std::string>& args) {
        return zm_host(args, m_home.path());
    }
    std::string traces() const { return zm_test::traces_dir(m_home.path()); }

    zm_test::TempDir m_home;
};

std::string trace_file_of(const ProgramResult& run) {
    return json::parse(run.out).value("trace_file", json()).dump();
}

// The level asked for wins over the user's file, which stays as it was, bytes and time.
TEST_F(RunTrace, RecordsAtTheLevelAskedWithoutTouchingTheUsersIni) {
    const std::string ini = "HailoRuntimeAgent = None\n__TraceStatisticsEnable = yes\n";
    zm_test::write_trace_config(m_home.path(), ini);
    const std::string ini_path = traces() + "zm_trace.ini";
    const struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, ini_path.c_str(), old_times, 0), 0);

    struct Case {
        const char* option;
        bool detailed_records;
    };
    for (const Case& c :
         {Case{"--trace", true}, Case{"--trace=Basic", false}, Case{"--trace=detailed", true}}) {
        SCOPED_TRACE(c.option);
        const ProgramResult run = zm_host({"run", kModel, "--frames", "3", c.option, "--json"});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const json summary = json::parse(run.out);
        ASSERT_TRUE(summary["trace_file"].is_string()) << run.out;
        EXPECT_EQ(summary["trace_file"], traces() + kTraceName);
        const std::string trace = zm_test::read_file(summary["trace_file"]);
        EXPECT_NE(trace.find("multi-process service enabled"), std::string::npos) << trace;
        EXPECT_EQ(trace.find("HailoRuntimeAgent::Forward") != std::string::npos, c.detailed_records)
            << trace;
    }
    EXPECT_EQ(zm_test::read_file(ini_path), ini);
    struct stat status {};
    ASSERT_EQ(stat(ini_path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mtim.tv_sec, 1000000000);

    const ProgramResult text = zm_host({"run", kModel, "--frames", "1", "--trace"});
    EXPECT_EQ(text.exit_code, 0) << text.err;
    EXPECT_TRUE(contains(text.out, "\nTrace file:  " + traces() + kTraceName + "\n")) << text.out;
    const ProgramResult bad = zm_host({"run", kModel, "--trace=loud"});
    EXPECT_EQ(bad.exit_code, 2) << bad.err;
    EXPECT_TRUE(contains(bad.err, "loud not in {basic,detailed,full}")) << bad.err;
}

// The path printed is the file the plug-in wrote, not the name it would have liked: a link
// planted at that name sends it to the next number, and where no file can be written, none is
// claimed.
TEST_F(RunTrace, PrintsTheFileThePlugInReallyWrote) {
    fs::create_directories(traces());
    zm_test::TempDir elsewhere;
    const std::string victim = elsewhere.path() + "victim";
    std::ofstream(victim) << "mine";
    fs::create_symlink(victim, traces() + kTraceName);
    const ProgramResult past_link = zm_host({"run", kModel, "--frames", "1", "--trace", "--json"});
    ASSERT_EQ(past_link.exit_code, 0) << past_link.err;
    EXPECT_EQ(trace_file_of(past_link),
              json(traces() + "zm_trace.libhailo_runtime_agent.1.txt").dump());
    EXPECT_EQ(zm_test::read_file(victim), "mine");

    const std::string home_file = elsewhere.path() + "home-is-a-file";
    std::ofstream(home_file) << "";
    const ProgramResult none =
        zm_host({"run", kModel, "--frames", "1", "--trace", "--json"}, home_file);
    ASSERT_EQ(none.exit_code, 0) << none.err;
    EXPECT_EQ(trace_file_of(none), "null");
    const ProgramResult said = zm_host({"run", kModel, "--frames", "1", "--trace"}, home_file);
    EXPECT_TRUE(contains(
        said.out, "Trace file:  none: no data directory the plug-in can trust: " + home_file))
        << said.out;
}

// Without a file the trace subcommands take the user's newest trace, passing over what is no
// trace of the user's: a link, a FIFO, a backup, and (run as root) another user's file, all of
// them newer.
TEST_F(RunTrace, TraceSubcommandsTakeTheUsersNewestTrace) {
    const ProgramResult nothing = zm_host({"trace-stats"});
    EXPECT_EQ(nothing.exit_code, 1);
    EXPECT_TRUE(contains(nothing.err, "no trace file of yours in " + traces())) << nothing.err;

    ASSERT_EQ(zm_host({"run", kModel, "--frames", "2", "--trace"}).exit_code, 0);
    const std::string own = traces() + "zm_trace.libhailo_runtime_agent.txt";
    const struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, own.c_str(), old_times, 0), 0);
    fs::copy_file(own, traces() + "zm_trace.libhailo_runtime_agent.bak");
    fs::create_symlink(own, traces() + "zm_trace.link.txt");
    ASSERT_EQ(mkfifo((traces() + "zm_trace.fifo.txt").c_str(), 0600), 0);
    if (geteuid() == 0) {
        const std::string foreign = traces() + "zm_trace.foreign.txt";
        fs::copy_file(own, foreign);
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    }

    const ProgramResult stats = zm_host({"trace-stats", "--json"});
    EXPECT_EQ(stats.exit_code, 0) << stats.err;
    EXPECT_EQ(stats.err, "zm-host: reading the newest trace, " + own + "\n");
    EXPECT_TRUE(json::parse(stats.out).is_object()) << stats.out;
    const ProgramResult exported = zm_host({"trace-export"});
    EXPECT_EQ(exported.exit_code, 0) << exported.err;
    EXPECT_TRUE(contains(exported.out, "traceEvents")) << exported.out.substr(0, 200);

    // A traces directory anyone may write holds nothing to be trusted.
    fs::permissions(traces(), fs::perms::others_write, fs::perm_options::add);
    const ProgramResult open_dir = zm_host({"trace-stats"});
    EXPECT_EQ(open_dir.exit_code, 1);
    EXPECT_TRUE(contains(open_dir.err, "anyone may write it")) << open_dir.err;
}

}  // namespace
