// Device discovery when some devices cannot be opened or identified: the others are still
// counted and described, and the status report names each failing device with its failure.

#include <gtest/gtest.h>
#include <hailort_sim/control.hpp>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "hailo_runtime_agent.h"
#include "discovery_test_support.h"
#include "report_expect.h"

namespace {

using discovery_test::device;
using discovery_test::use_inventory;
using hailort_sim::Operation;
using nlohmann::json;
using zm_test::expect_report_text;
using zm_test::ExpectedReport;

json status_of(const char* device_type) {
    return json::parse(discovery_test::status_of(device_type));
}

class UnreadableDevice : public discovery_test::DiscoveryFixture {};

// The failing device is of another architecture than the one asked for, between two that match:
// its architecture is unknown to the plug-in, so every report lists it, in scan order.
TEST_F(UnreadableDevice, StatusListsItWithItsFailureBesideTheOthers) {
    struct Row {
        Operation operation;
        const char* step;
    };
    for (const Row& row : {Row{Operation::open, "create"}, Row{Operation::identify, "identify"}}) {
        SCOPED_TRACE(row.step);
        hailort_sim::reset();
        use_inventory({device("a", "HAILO8"), device("other", "HAILO15H"), device("c", "HAILO8")});
        hailort_sim::set_device_fault("other", row.operation, HAILO_OUT_OF_PHYSICAL_DEVICES);
        const std::string failure = std::string("Failed to ") + row.step +
                                    " device ID other, status = HAILO_OUT_OF_PHYSICAL_DEVICES.";
        const json unreadable = {{"@Index", 1}, {"Error", failure}, {"ID", "other"}};

        auto& collection = ZM::ErrorHandling::get_error_collection();
        const size_t before = collection.getCount();
        const json report = status_of("HAILO8");
        ASSERT_EQ(report.size(), 3u) << report.dump();
        EXPECT_EQ(report[0].at("@Index"), 0);
        EXPECT_EQ(report[0].size(), 8u);
        EXPECT_EQ(report[1], unreadable);
        EXPECT_EQ(report[2].at("@Index"), 2);
        EXPECT_EQ(report[2].at("Device Architecture"), "HAILO8");
        // The call goes on past the device, and still tells of it as a warning.
        const auto records = collection.getRecords();
        ASSERT_EQ(records.size(), before + 1);
        expect_report_text(records.back().message, ExpectedReport{ZM::WARNING, "Operation failed",
                                                                  failure, "ZM::getDeviceStatus"});

        EXPECT_EQ(status_of("HAILO15H"), json::array({unreadable}));
        EXPECT_EQ(status_of("HAILO8L"), json::array({unreadable}));
    }
}

TEST_F(UnreadableDevice, NoDeviceReadableLeavesTheTableAndListsEveryFailure) {
    use_inventory({device("a", "HAILO8"), device("b", "HAILO8L")});
    const ZM::RuntimeDeviceType* types = ZM::getSupportedDeviceTypes();
    ASSERT_EQ(types[0].device_type, "HAILO8");
    ASSERT_EQ(types[1].device_type, "HAILO8L");

    hailort_sim::set_device_fault("a", Operation::open, HAILO_DEVICE_IN_USE);
    hailort_sim::set_device_fault("b", Operation::identify, HAILO_TIMEOUT);
    types = ZM::getSupportedDeviceTypes();
    // Nothing counted, nothing written: the entries keep the earlier call's counts.
    EXPECT_EQ(types[0].device_count, 1);
    EXPECT_EQ(types[1].device_count, 1);
    EXPECT_EQ(status_of("HAILO8"), json::parse(R"([
                  {"@Index": 0, "ID": "a",
                   "Error": "Failed to create device ID a, status = HAILO_DEVICE_IN_USE."},
                  {"@Index": 1, "ID": "b",
                   "Error": "Failed to identify device ID b, status = HAILO_TIMEOUT."}])"));
}

}  // namespace
