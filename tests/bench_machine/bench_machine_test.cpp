// The benchmarks that take simulated devices, run while this test holds the default registry's
// device as another program on the machine would: each benchmark program makes a machine of its
// own in the temporary directory, runs whole, and removes the machine when it ends.
#include <gtest/gtest.h>

#include <hailo/hailort.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"
#include "temp_dir.h"

namespace {

TEST(BenchMachine, BenchmarksRunWhileAnotherProgramHoldsTheDefaultDevice) {
    // The default registry is XDG_RUNTIME_DIR's; the benchmarks' machines go to TMPDIR.
    const zm_test::TempDir capture;
    const zm_test::TempDir runtime;
    const zm_test::TempDir temporary;
    const zm_test::ScopedEnv registry("XDG_RUNTIME_DIR", runtime.path().c_str());
    const zm_test::ScopedEnv no_machine("HAILORT_SIM_RUNTIME_DIR", nullptr);
    const zm_test::ScopedEnv no_test_machines("ZM_TEST_SIM_MACHINES", nullptr);
    const zm_test::ScopedEnv machines("TMPDIR", temporary.path().c_str());
    const zm_test::ScopedEnv default_devices("HAILORT_SIM_CONFIG", nullptr);

    auto holder = hailort::VDevice::create();
    ASSERT_TRUE(holder) << "status " << holder.status();
    ASSERT_EQ(hailort::VDevice::create().status(), HAILO_OUT_OF_PHYSICAL_DEVICES)
        << "the device is held";

    const std::pair<const char*, const char*> benchmarks[] = {
        {ZM_SIM_DIRECT_FORWARD_BENCH, "BM_SimDirectForward/model:0/real_time/threads:1$"},
        {ZM_AGENT_BENCH, "BM_AgentForward/model:0/real_time/threads:1$"},
        {ZM_FORK_BENCH, "BM_ForkLatency/Idle"},
    };
    for (const auto& [program, filter] : benchmarks) {
        SCOPED_TRACE(program);
        const int status = zm_test::run_program(
            {program, std::string("--benchmark_filter=") + filter, "--benchmark_min_time=0.01"}, {},
            std::chrono::seconds(120), {capture.path() + "out", capture.path() + "err"});
        EXPECT_EQ(status, 0) << zm_test::read_file(capture.path() + "err");
        EXPECT_NE(zm_test::read_file(capture.path() + "out").find("BM_"), std::string::npos);
    }
    EXPECT_TRUE(std::filesystem::is_empty(temporary.path())) << "a machine was left behind";
}

}  // namespace
