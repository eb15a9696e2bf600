// The C part's queries, opening devices without naming them, and model files read on their own.
#include <hailo/hailort.hpp>
#include <hailort_sim/control.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace hailort;

namespace {

std::string model_path(const char* name) {
    return std::string(ZM_SIM_EXAMPLES_DIR) + "/models/" + name;
}

// The tests swap the device inventory and set faults through free functions and don't undo it
// themselves, so the reset on both sides keeps one test's devices or fault out of the next.
class CallsTest : public ::testing::Test {
protected:
    void SetUp() override { hailort_sim::reset(); }
    void TearDown() override { hailort_sim::reset(); }
};

// The order and the differences matter: the first entry has no PCIe address for an id and no
// serial number, the second has both, so a test can tell by the serial number which device was
// opened.
constexpr const char* two_devices =
    R"({"format": "hailort-sim-inventory", "version": 1, "devices": [
    {"id": "sim-device", "architecture": "HAILO8"},
    {"id": "0000:0a:1f.7", "architecture": "HAILO8", "serial_number": "second"}]})";

TEST_F(CallsTest, LibraryVersionAndStatusNames) {
    hailo_version_t version{};
    ASSERT_EQ(hailo_get_library_version(&version), HAILO_SUCCESS);
    // Folds the three parts into one number: 4 * 10000 + 19 * 100 + 0 = 41900 for 4.19.0.
    EXPECT_EQ(version.major * 10000 + version.minor * 100 + version.revision, 41900u);
    EXPECT_EQ(hailo_get_library_version(nullptr), HAILO_INVALID_ARGUMENT);
    EXPECT_STREQ(hailo_get_status_message(HAILO_TIMEOUT), "HAILO_TIMEOUT");
    EXPECT_STREQ(hailo_get_status_message(HAILO_CANT_MEET_BUFFER_REQUIREMENTS),
                 "HAILO_CANT_MEET_BUFFER_REQUIREMENTS");
    // One below the first status, the count itself (one past the last status) and a value far
    // outside: each gives null, so a caller must check before printing the name.
    for (const int outside : {-1, static_cast<int>(HAILO_STATUS_COUNT), 1000}) {
        EXPECT_EQ(hailo_get_status_message(static_cast<hailo_status>(outside)), nullptr) << outside;
    }
}

TEST_F(CallsTest, ScanDevicesFillsTheCallersArray) {
    hailort_sim::replace_inventory(two_devices);
    hailo_device_id_t ids[2];
    // The count goes in as the array's capacity and comes out as the number of devices. With 1 for
    // two devices the call fails but still stores 2, which the next call passes on as the true
    // size of ids.
    size_t count = 1;
    EXPECT_EQ(hailo_scan_devices(nullptr, ids, &count), HAILO_INSUFFICIENT_BUFFER);
    EXPECT_EQ(count, 2u) << "how many there are";
    ASSERT_EQ(hailo_scan_devices(nullptr, ids, &count), HAILO_SUCCESS);
    EXPECT_STREQ(ids[0].id, "sim-device");
    EXPECT_STREQ(ids[1].id, "0000:0a:1f.7");
    EXPECT_EQ(hailo_scan_devices(nullptr, ids, nullptr), HAILO_INVALID_ARGUMENT);
    // The arguments are the ones that just succeeded, so the status can only come from the fault.
    hailort_sim::set_fault(hailort_sim::Operation::scan, HAILO_DRIVER_FAIL);
    EXPECT_EQ(hailo_scan_devices(nullptr, ids, &count), HAILO_DRIVER_FAIL);
}

TEST_F(CallsTest, DevicesOpenWithoutANameAndByPcieAddress) {
    hailort_sim::replace_inventory(two_devices);
    auto first = Device::create();
    ASSERT_TRUE(first);
    EXPECT_EQ(first.value()->identify()->serial_number_length, 0u) << "the first of the scan";
    first = Device::create_pcie();
    ASSERT_TRUE(first);
    // The serial number is compared by an explicit length of 6, the length of "second", without
    // relying on a terminator.
    EXPECT_EQ(std::string(first.value()->identify()->serial_number, 6), "second")
        << "the first PCIe device";
    auto addresses = Device::scan_pcie();
    ASSERT_TRUE(addresses);
    ASSERT_EQ(addresses->size(), 1u);
    const hailo_pcie_device_info_t& address = addresses->front();
    // The id 0000:0a:1f.7 is read as hexadecimal domain, bus, device and function: bus 10, device
    // 31, function 7.
    EXPECT_EQ(address.domain, 0u);
    EXPECT_EQ(address.bus, 0x0au);
    EXPECT_EQ(address.device, 0x1fu);
    EXPECT_EQ(address.func, 7u);
    EXPECT_TRUE(Device::create_pcie(address));
    // Differs from the address that just opened only in the device number: a PCI device number has
    // five bits, so 0x1f is the largest and 0x20 does not fit.
    EXPECT_EQ(Device::create_pcie(hailo_pcie_device_info_t{0, 0x0a, 0x20, 7}).status(),
              HAILO_INVALID_ARGUMENT)
        << "a device number past its field";
    // Every field is in range here, but no listed device has this address.
    EXPECT_EQ(Device::create_pcie(hailo_pcie_device_info_t{0, 2, 0, 0}).status(),
              HAILO_INVALID_ARGUMENT);
    hailort_sim::replace_inventory(
        R"({"format": "hailort-sim-inventory", "version": 1, "devices": []})");
    EXPECT_EQ(Device::create().status(), HAILO_OUT_OF_PHYSICAL_DEVICES);
    EXPECT_EQ(Device::create_pcie().status(), HAILO_OUT_OF_PHYSICAL_DEVICES);
}

TEST_F(CallsTest, AModelFileReadOnItsOwnDescribesItsGroups) {
    auto hef = Hef::create(model_path("two_network_groups.hmodel.json"));
    ASSERT_TRUE(hef);
    EXPECT_EQ(hef->get_network_groups_names(),
              (std::vector<std::string>{"detector_front", "detector_head"}));
    ASSERT_TRUE(hef->get_input_vstream_infos());
    // The name lies in a temporary result that lives only to the end of the statement, so don't
    // keep the pointer.
    EXPECT_STREQ(hef->get_input_vstream_infos()->front().name, "detector_front/input_layer1")
        << "the first group";
    auto head = hef->get_input_vstream_infos("detector_head");
    ASSERT_TRUE(head);
    EXPECT_STREQ(head->front().name, "detector_head/features");
    EXPECT_TRUE(hef->get_output_vstream_infos("detector_head/detector_head"))
        << "by the network's name";
    // "detector" begins both group names, yet matches neither: a name has to match whole.
    EXPECT_EQ(hef->get_output_vstream_infos("detector").status(), HAILO_NOT_FOUND);
    Hef moved = hef.release();
    EXPECT_EQ(moved.get_network_groups_names().size(), 2u);
}

TEST_F(CallsTest, AModelDescriptionInMemory) {
    std::string text = R"({"format": "hailort-sim-model", "version": 1, "network_group": "m",
        "inputs": [{"name": "i", "format": {"type": "UINT8", "order": "NC"}, "shape": {"height": 1, "width": 1, "features": 2}}],
        "outputs": [{"name": "o", "format": {"type": "UINT8", "order": "NC"}, "shape": {"height": 1, "width": 1, "features": 2}}]})";
    // The view takes a pointer to writable bytes, hence &text[0] on a string that is not const.
    auto hef = Hef::create(MemoryView(&text[0], text.size()));
    ASSERT_TRUE(hef);
    EXPECT_EQ(hef->get_network_groups_names(), std::vector<std::string>{"m"});
    std::string garbage(31, 'x');
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Hef::create(MemoryView(&garbage[0], garbage.size())).status(), HAILO_INVALID_HEF);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Hef::create(MemoryView()).status(), HAILO_INVALID_HEF);
}

}  // namespace
