// Which devices a virtual device holds: every matching one in scan order, one of a single-device
// architecture, a group of its own for each device set, in one process or two.

#include <optional>
#include <string>
#include <vector>

#include "agent_test_support.h"
#include "child_process.h"

namespace zm_agent_test {
namespace {

TEST_F(AgentTest, VirtualDeviceOverEveryMatchingDeviceInScanOrder) {
    use_inventory({{"0000:01:00.0", "HAILO8"},
                   {"0000:02:00.0", "HAILO8L"},
                   {"0000:03:00.0", "HAILO8"},
                   {"0000:04:00.0", "HAILO8"}});
    // A device that cannot be opened is passed over without a report.
    hailort_sim::set_device_fault("0000:04:00.0", Operation::open, HAILO_DEVICE_IN_USE);
    const size_t reports_before = ZM::ErrorHandling::get_error_collection().getCount();

    auto agent = create_agent(model_);
    agent->Configure(
        json::parse(R"({"DEVICE": [{"DeviceType": "HAILO8"}, {"DeviceType": "HAILO8L"}]})"));

    const hailort_sim::Observations seen = hailort_sim::observe();
    ASSERT_EQ(seen.vdevice_creations.size(), 1u);
    const hailort_sim::VDeviceCreation& creation = seen.vdevice_creations[0];
    EXPECT_EQ(creation.device_ids, (std::vector<std::string>{"0000:01:00.0", "0000:03:00.0"}));
    EXPECT_EQ(creation.device_count, 2u);
    EXPECT_EQ(creation.group_id,
              std::optional<std::string>("ZM_HAILO_RUNTIME_AGENT/0000:01:00.0/0000:03:00.0"));
    EXPECT_TRUE(creation.multi_process_service);
    EXPECT_EQ(creation.scheduling_algorithm, HAILO_SCHEDULING_ALGORITHM_ROUND_ROBIN);
    EXPECT_EQ(seen.devices_open, 0u);
    EXPECT_EQ(seen.max_devices_open, 1u);
    EXPECT_EQ(ZM::ErrorHandling::get_error_collection().getCount(), reports_before);
}

TEST_F(AgentTest, LongDeviceIdentifierIsCutTo31Characters) {
    const std::string long_id = "0000:03:00.0-with-a-much-longer-identifier";
    use_inventory({{long_id, "HAILO8"}});
    auto agent = create_agent(model_);
    // No device answers to the cut identifier, which the runtime reports.
    expect_report(
        [&] { agent->Configure(kHailo8); },
        ExpectedReport{ZM::ERROR, kFailed,
                       "Failed to create VDevice, status = HAILO_INVALID_ARGUMENT.", kConfigure});
    EXPECT_EQ(hailort_sim::observe().vdevice_creations.at(0).device_ids,
              std::vector<std::string>{long_id.substr(0, 31)});
}

TEST_F(AgentTest, UnknownArchitectureIsSelectedOnlyByItsName) {
    json devices = json::array({{{"id", "odd"}, {"architecture", 9}}});
    ASSERT_EQ(
        hailort_sim::replace_inventory(
            json{{"format", "hailort-sim-inventory"}, {"version", 1}, {"devices", devices}}.dump()),
        HAILO_SUCCESS);
    auto agent = create_agent(model_);
    agent->Configure(json::parse(R"({"DEVICE": [{"DeviceType": "UNKNOWN ARCHITECTURE"}]})"));
    EXPECT_EQ(hailort_sim::observe().vdevice_creations.at(0).device_ids,
              std::vector<std::string>{"odd"});
}

// A virtual device of these architectures holds one device: the first in scan order is used and
// a Basic trace message names it and the ones left; the others get every device they have.
TEST_F(AgentTest, SingleDeviceArchitecturesUseTheirFirstDevice) {
    struct Row {
        const char* device_type;
        std::vector<std::string> used;
        const char* message;  // null: no message
    };
    const Row rows[] = {
        {"HAILO8L",
         {"0000:01:00.0"},
         "A HAILO8L virtual device holds one device: using 0000:01:00.0, leaving 0000:03:00.0, "
         "0000:05:00.0"},
        {"HAILO15M",
         {"0000:06:00.0"},
         "A HAILO15M virtual device holds one device: using 0000:06:00.0, leaving 0000:07:00.0"},
        {"HAILO10H",
         {"0000:08:00.0"},
         "A HAILO10H virtual device holds one device: using 0000:08:00.0, leaving 0000:09:00.0"},
        {"HAILO8", {"0000:02:00.0", "0000:04:00.0"}, nullptr},
        {"HAILO15H", {"0000:0a:00.0", "0000:0b:00.0"}, nullptr},
    };
    for (const Row& row : rows) {
        hailort_sim::reset();
        use_inventory({{"0000:01:00.0", "HAILO8L"},
                       {"0000:02:00.0", "HAILO8"},
                       {"0000:03:00.0", "HAILO8L"},
                       {"0000:04:00.0", "HAILO8"},
                       {"0000:05:00.0", "HAILO8L"},
                       {"0000:06:00.0", "HAILO15M"},
                       {"0000:07:00.0", "HAILO15M"},
                       {"0000:08:00.0", "HAILO10H"},
                       {"0000:09:00.0", "HAILO10H"},
                       {"0000:0a:00.0", "HAILO15H"},
                       {"0000:0b:00.0", "HAILO15H"}});
        auto agent = create_agent(model_);
        std::string text;
        {
            CapturedTrace trace(1);
            agent->Configure(device_params(row.device_type));
            text = trace.finish();
        }
        const ZM::BasicTensorVector inputs = model_inputs(6);
        expect_outputs(agent->Forward(inputs), reference(model_, inputs));
        const hailort_sim::VDeviceCreation creation =
            hailort_sim::observe().vdevice_creations.at(0);
        EXPECT_EQ(creation.device_ids, row.used) << row.device_type;
        EXPECT_EQ(creation.device_count, row.used.size()) << row.device_type;
        if (row.message != nullptr) {
            EXPECT_NE(text.find(row.message), std::string::npos) << text;
        } else {
            EXPECT_EQ(text.find("virtual device holds one device"), std::string::npos) << text;
        }
    }
}

// Agents for different device sets get groups of their own and work side by side; agents for
// the same device set share its virtual device.
TEST_F(AgentTest, DeviceSetsHaveGroupsOfTheirOwn) {
    use_inventory(
        {{"0000:01:00.0", "HAILO8"}, {"0000:02:00.0", "HAILO8L"}, {"0000:03:00.0", "HAILO8"}});
    std::vector<AgentPtr> agents;
    for (const char* device_type : {"HAILO8", "HAILO8L", "HAILO8"}) {
        agents.push_back(create_agent(model_));
        agents.back()->Configure(device_params(device_type));
    }
    for (const AgentPtr& agent : agents) {
        const ZM::BasicTensorVector inputs = model_inputs(8);
        expect_outputs(agent->Forward(inputs), reference(model_, inputs));
    }
    const hailort_sim::Observations seen = hailort_sim::observe();
    ASSERT_EQ(seen.vdevice_creations.size(), 3u);
    const std::string hailo8 = "ZM_HAILO_RUNTIME_AGENT/0000:01:00.0/0000:03:00.0";
    const std::string hailo8l = "ZM_HAILO_RUNTIME_AGENT/0000:02:00.0";
    EXPECT_EQ(seen.vdevice_creations[0].group_id, hailo8);
    EXPECT_EQ(seen.vdevice_creations[1].group_id, hailo8l);
    EXPECT_EQ(seen.vdevice_creations[2].group_id, hailo8);
    EXPECT_FALSE(seen.vdevice_creations[1].joined_group);
    EXPECT_TRUE(seen.vdevice_creations[2].joined_group);
    EXPECT_EQ(seen.vdevices_alive, 2u);
}

// The same in two processes, which meet only through the multi-process service: the child holds
// its HAILO8L agent's group while the parent configures a HAILO8 agent and runs a frame.
TEST_F(AgentTest, DeviceSetsOfTwoProcessesHaveGroupsOfTheirOwn) {
    use_inventory({{"0000:01:00.0", "HAILO8"}, {"0000:02:00.0", "HAILO8L"}});
    zm_test::ChildProcess child([&](zm_test::ChildProcess& self) {
        auto agent = create_agent(model_);
        agent->Configure(device_params("HAILO8L"));
        self.signal_ready();
        self.wait_released();
        return agent->Forward(model_inputs(1)).size() == 3 ? 0 : 1;
    });
    child.wait_ready();
    auto agent = create_agent(model_);
    agent->Configure(kHailo8);
    const ZM::BasicTensorVector inputs = model_inputs(2);
    expect_outputs(agent->Forward(inputs), reference(model_, inputs));
    child.release();
    EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace zm_agent_test
