// Configure on a model file of several network groups: the runtime configures none of them when
// no name is given, and the agent's report says what the file may hold.

#include <gtest/gtest.h>
#include <hailort_sim/control.hpp>

#include "hailo_runtime_agent.h"
#include "report_expect.h"
#include "temp_dir.h"

namespace {

using zm_test::expect_report;
using zm_test::ExpectedReport;

TEST(NetworkGroups, ConfigureOnAFileOfSeveralGroupsSaysSoAndHoldsNothing) {
    hailort_sim::reset();
    zm_test::TempDir dir;
    zm_test::ScopedEnv runtime_dir{"HAILORT_SIM_RUNTIME_DIR", dir.path().c_str()};
    ZM::HailoRuntimeAgent agent(ZM_TWO_NETWORK_GROUPS_MODEL);
    expect_report(
        [&] {
            agent.Configure(ZM::json{{"DEVICE", ZM::json::array({{{"DeviceType", "HAILO8"}}})}});
        },
        ExpectedReport{ZM::ERROR, "Operation failed",
                       "Failed to configure infer model, status = HAILO_INVALID_ARGUMENT. The "
                       "model file may hold several network groups: the agent runs model files of "
                       "one network group only.",
                       "ZM::HailoRuntimeAgentImpl::Configure"});
    // Nothing of the failed model is kept: no virtual device holds the device, and Forward says
    // why it cannot run.
    EXPECT_EQ(hailort_sim::observe().vdevices_alive, 0u);
    EXPECT_EQ(hailort_sim::observe().devices_open, 0u);
    expect_report([&] { agent.Forward(ZM::BasicTensorVector(1)); },
                  ExpectedReport{ZM::ERROR, "Subsystem is not initialized",
                                 "No model is configured: the last Configure of this agent failed.",
                                 "ZM::HailoRuntimeAgentImpl::Forward"});
}

}  // namespace
