// `devices` and `status` when some devices cannot be opened or identified: the others are shown
// as usual, and the ones that failed are counted (`devices`) or listed with the failure (`status`).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "temp_dir.h"
#include "zm_host_process.h"

namespace {

using json = nlohmann::json;

// One Hailo-8 that works, one that cannot be opened and a Hailo-8L that cannot be identified.
const char* const kSomeUnreadable =
    R"({"format": "hailort-sim-inventory", "version": 1, "devices": [
    {"id": "0000:01:00.0", "architecture": "HAILO8", "board_name": "Hailo-8",
     "product_name": "M.2", "part_number": "PN-1", "serial_number": "SN-1"},
    {"id": "0000:02:00.0", "architecture": "HAILO8", "faults": {"open": "HAILO_DEVICE_IN_USE"}},
    {"id": "0000:03:00.0", "architecture": "HAILO8L",
     "faults": {"identify": "HAILO_FW_CONTROL_FAILURE"}}]})";

const char* const kOneUnreadable = R"({"format": "hailort-sim-inventory", "version": 1, "devices": [
    {"id": "0000:02:00.0", "architecture": "HAILO8", "faults": {"open": "HAILO_DEVICE_IN_USE"}}]})";

class UnreadableDevices : public ::testing::Test {
protected:
    ProgramResult zm_host(const char* inventory, const std::vector<std::string>& args) {
        std::ofstream(m_files.path() + "inventory.json") << inventory;
        return run_zm_host(args, {"HOME=" + m_home.path(),
                                  "HAILORT_SIM_CONFIG=" + m_files.path() + "inventory.json"});
    }

    zm_test::TempDir m_files;
    zm_test::TempDir m_home;
};

TEST_F(UnreadableDevices, DevicesCountsThemAfterTheTable) {
    const ProgramResult table = zm_host(kSomeUnreadable, {"devices"});
    EXPECT_EQ(table.exit_code, 0) << table.err;
    EXPECT_EQ(table.out,
              "Runtime  Architecture  Devices\n"
              "-------  ------------  -------\n"
              "HAILORT  HAILO8              1\n"
              "2 devices could not be read: 'zm-host status' lists them with their "
              "failures.\n");
    const ProgramResult as_json = zm_host(kSomeUnreadable, {"devices", "--json"});
    EXPECT_EQ(as_json.exit_code, 0) << as_json.err;
    EXPECT_EQ(json::parse(as_json.out), json::parse(R"([
                  {"runtime": "HAILORT", "architecture": "HAILO8", "devices": 1}])"));
    EXPECT_EQ(as_json.err,
              "2 devices could not be read: 'zm-host status' lists them with their "
              "failures.\n");

    // With no device read, there is no table, and "no devices found" would be wrong.
    const ProgramResult none = zm_host(kOneUnreadable, {"devices"});
    EXPECT_EQ(none.exit_code, 0) << none.err;
    EXPECT_EQ(none.out,
              "1 device could not be read: 'zm-host status' lists it with its failure.\n");
}

TEST_F(UnreadableDevices, StatusShowsTheirRowsWithTheFailure) {
    // The failure runs on past the columns, which keep the widths of the devices that were read.
    const ProgramResult table = zm_host(kSomeUnreadable, {"status", "HAILO8"});
    EXPECT_EQ(table.exit_code, 0) << table.err;
    EXPECT_EQ(table.out,
              "Index  ID            Board    Product  Part number  Serial number  Firmware\n"
              "-----  ------------  -------  -------  -----------  -------------  --------\n"
              "    0  0000:01:00.0  Hailo-8  M.2      PN-1         SN-1           4.19.0\n"
              "    1  0000:02:00.0  could not be read: Failed to create device ID 0000:02:00.0, "
              "status = HAILO_DEVICE_IN_USE.\n"
              "    2  0000:03:00.0  could not be read: Failed to identify device ID 0000:03:00.0, "
              "status = HAILO_FW_CONTROL_FAILURE.\n");

    // A device of another architecture that was read is no row; one not read is, in every report.
    const ProgramResult other = zm_host(kSomeUnreadable, {"status", "HAILO8L"});
    EXPECT_EQ(other.exit_code, 0) << other.err;
    EXPECT_FALSE(contains(other.out, "0000:01:00.0")) << other.out;
    EXPECT_TRUE(contains(other.out, "    1  0000:02:00.0  could not be read: ")) << other.out;

    const ProgramResult as_json = zm_host(kSomeUnreadable, {"status", "HAILO8L", "--json"});
    EXPECT_EQ(as_json.exit_code, 0) << as_json.err;
    const json report = json::parse(as_json.out);
    ASSERT_EQ(report.size(), 2u) << as_json.out;
    EXPECT_EQ(report[1], json::parse(R"({"@Index": 2, "ID": "0000:03:00.0",
        "Error": "Failed to identify device ID 0000:03:00.0, status = HAILO_FW_CONTROL_FAILURE."})"));
}

// Without an architecture: every device once, under its architecture (one of no known name
// too), and the devices that could not be read once, not under every architecture.
TEST_F(UnreadableDevices, StatusWithoutArchitectureListsEveryDeviceOnce) {
    const std::string inventory = R"({"format": "hailort-sim-inventory", "version": 1, "devices": [
        {"id": "0000:01:00.0", "architecture": "HAILO8", "serial_number": "SN-1"},
        {"id": "0000:02:00.0", "architecture": "HAILO8L", "faults": {"open": "HAILO_DEVICE_IN_USE"}},
        {"id": "0000:03:00.0", "architecture": 9, "serial_number": "SN-3"},
        {"id": "0000:04:00.0", "architecture": "HAILO8L", "serial_number": "SN-4"}]})";
    const ProgramResult table = zm_host(inventory.c_str(), {"status"});
    EXPECT_EQ(table.exit_code, 0) << table.err;
    for (const char* line : {"HAILO8:\n", "HAILO8L:\n", "UNKNOWN ARCHITECTURE:\n",
                             "Could not be read:\n", "SN-1", "SN-3", "SN-4"}) {
        EXPECT_TRUE(contains(table.out, line)) << line << " in\n" << table.out;
    }
    const std::string failure = "  0000:02:00.0  Failed to create device ID 0000:02:00.0";
    EXPECT_EQ(table.out.find(failure), table.out.rfind(failure)) << table.out;
    EXPECT_GT(table.out.find(failure), table.out.find("Could not be read:")) << table.out;

    const ProgramResult as_json = zm_host(inventory.c_str(), {"status", "--json"});
    EXPECT_EQ(as_json.exit_code, 0) << as_json.err;
    const json report = json::parse(as_json.out);
    EXPECT_EQ(report["architectures"]["HAILO8"].size(), 1u) << as_json.out;
    EXPECT_EQ(report["architectures"]["HAILO8L"][0]["@Index"], 3) << as_json.out;
    EXPECT_EQ(report["architectures"]["UNKNOWN ARCHITECTURE"][0]["@Index"], 2) << as_json.out;
    ASSERT_EQ(report["unreadable"].size(), 1u) << as_json.out;
    EXPECT_EQ(report["unreadable"][0]["ID"], "0000:02:00.0") << as_json.out;

    const ProgramResult none = zm_host(R"({"format": "hailort-sim-inventory", "version": 1,
                                           "devices": []})",
                                       {"status"});
    EXPECT_EQ(none.exit_code, 0) << none.err;
    EXPECT_EQ(none.out, "No Hailo devices found.\n");
}

}  // namespace
