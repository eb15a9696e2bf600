// Ctrl-C during `zm-host run`: the summary of the frames done, exit status 130, and a trace file
// completed as at any normal end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "run_program.h"
#include "temp_dir.h"

namespace {

// The parent lets the child run for a while, interrupts it and then reads the summary from the
// file that took the child's standard output. The trace is looked up under the temporary home, so
// the child must get the same HOME that the trace configuration was written to.
TEST(ZmHostInterrupt, CtrlCPrintsTheFramesDoneAndCompletesTheTrace) {
    zm_test::TempDir files;
    zm_test::TempDir home;
    zm_test::write_trace_config(home.path(), "HailoRuntimeAgent = Basic\n");
    // 20 ms per frame: 1000 frames would take 20 s.
    const std::string model = files.path() + "slow.hmodel.json";
    std::ofstream(model)
        << R"({"format": "hailort-sim-model", "version": 1, "network_group": "slow",
        "device_time_us": 20000,
        "inputs": [{"name": "slow/in", "format": {"type": "UINT8", "order": "NC"},
                    "shape": {"height": 1, "width": 1, "features": 4}}],
        "outputs": [{"name": "slow/out", "format": {"type": "UINT8", "order": "NC"},
                     "shape": {"height": 1, "width": 1, "features": 4}}]})";
    const std::string out_path = files.path() + "out";
    const std::string home_variable = "HOME=" + home.path();

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, STDOUT_FILENO);
        // putenv keeps the pointer it is given, so home_variable has to stay alive until execl
        // replaces the process.
        putenv(const_cast<char*>(home_variable.c_str()));
        unsetenv("HAILORT_SIM_CONFIG");
        execl(ZM_HOST_PATH, ZM_HOST_PATH, "run", model.c_str(), "--frames", "1000", "--json",
              static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit keeps the child from running the rest of the test as
        // a second copy, and 127 then fails the check for 130.
        _exit(127);
    }
    // 800 ms is enough for at most 40 of the 1000 frames, so the signal arrives with most of the
    // run still ahead.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    ASSERT_EQ(kill(child, SIGINT), 0);
    EXPECT_EQ(zm_test::wait_for_exit(child, std::chrono::seconds(60)), 130);

    const nlohmann::json summary = nlohmann::json::parse(zm_test::read_file(out_path));
    EXPECT_EQ(summary["interrupted"], true);
    EXPECT_EQ(summary["frames_requested"], 1000);
    EXPECT_LT(summary["frames"].get<int>(), 1000);
    const std::string trace = zm_test::read_file(zm_test::traces_dir(home.path()) +
                                                 "zm_trace.libhailo_runtime_agent.txt");
    EXPECT_FALSE(trace.empty());
}

}  // namespace
