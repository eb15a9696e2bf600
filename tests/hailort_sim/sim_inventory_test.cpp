// Devices: the inventory (default, from a file, replaced in-process), scan, open, identify,
// virtual-device creation and what the stand-in observes of them.
#include "sim_test_support.h"

#include <gmock/gmock.h>

#include <cstring>

namespace {

using namespace sim_test;
using hailort::Device;
using hailort::VDevice;
using ::testing::HasSubstr;

// Checks how simulated devices are described, found, opened and combined into virtual devices. A
// test first chooses an inventory, through the environment variable followed by a reset, from a
// file or from JSON text, and then calls the HailoRT functions that depend on it. Faults can come
// from the inventory or from control calls, and both have to reach the caller unchanged. What the
// calls did is read back through observe, which covers open devices and attempts to create virtual
// devices. Inventory, faults and history are shared by the whole process, so a test that needs a
// fresh start in the middle calls reset.
class InventoryTest : public SimTest {};

TEST_F(InventoryTest, DefaultIsOneHailo8WithFirmware4_19_0)
{
    // The variable is changed before the reset, because the reset is what makes the simulator go
    // back to the inventory chosen by the environment.
    zm_test::ScopedEnv no_config("HAILORT_SIM_CONFIG", nullptr);
    hailort_sim::reset();
    auto ids = Device::scan();
    ASSERT_TRUE(ids);
    ASSERT_EQ(ids.value(), std::vector<std::string>{"0000:01:00.0"});
    auto device = Device::create(ids->front());
    ASSERT_TRUE(device);
    auto identity = device.value()->identify();
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->device_architecture, HAILO_ARCH_HAILO8);
    EXPECT_EQ(identity->fw_version.major, 4u);
    EXPECT_EQ(identity->fw_version.minor, 19u);
    EXPECT_EQ(identity->fw_version.revision, 0u);
    EXPECT_STREQ(identity->board_name, "Hailo-8");
    // The serial number and the product name just have to be non-empty, so their default texts can
    // change without breaking this test.
    EXPECT_GT(std::strlen(identity->serial_number), 0u);
    EXPECT_GT(std::strlen(identity->product_name), 0u);
}

TEST_F(InventoryTest, FileNamedByEnvironmentGivesScanOrderAndIdentities)
{
    zm_test::ScopedEnv config("HAILORT_SIM_CONFIG", example("devices/two_hailo8_one_hailo8l.json").c_str());
    hailort_sim::reset();
    auto ids = Device::scan();
    ASSERT_TRUE(ids);
    ASSERT_EQ(ids.value(), (std::vector<std::string>{"0000:01:00.0", "0000:02:00.0", "0000:03:00.0"}));
    // Runs parallel to the ids above: entry i is the architecture of the device at position i of
    // the scan.
    const hailo_device_architecture_t expected[] = {HAILO_ARCH_HAILO8, HAILO_ARCH_HAILO8L, HAILO_ARCH_HAILO8};
    for (size_t i = 0; i < ids->size(); ++i) {
        // The device is a temporary that closes at the end of this statement, so the loop holds
        // one open at a time. The identity is a separate result and stays usable.
        auto identity = Device::create(ids->at(i)).value()->identify();
        ASSERT_TRUE(identity);
        EXPECT_EQ(identity->device_architecture, expected[i]) << ids->at(i);
    }
}

TEST_F(InventoryTest, TextsFillingTheirFieldsHaveNoTerminatorAndNumbersKeepTheirRange)
{
    // The board name has exactly 32 characters and the serial number exactly 16, which fills their
    // fields to the last byte. The architecture is given as a number and not as a name, and the
    // first part of the version is the largest 32-bit value.
    ASSERT_EQ(hailort_sim::replace_inventory(R"({"format": "hailort-sim-inventory", "version": 1, "devices": [
        {"id": "x", "architecture": 9, "board_name": "0123456789abcdef0123456789ABCDEF",
         "serial_number": "0123456789abcdef", "part_number": [80, 255, 0, 65, 192],
         "firmware_version": "4294967295.0.7"}]})"),
              HAILO_SUCCESS);
    auto identity = Device::create("x").value()->identify();
    ASSERT_TRUE(identity);
    // The string is built from the field size because a full field has no terminating zero;
    // reading it as a C string would run on into the next field.
    EXPECT_EQ(std::string(identity->board_name, sizeof identity->board_name), "0123456789abcdef0123456789ABCDEF");
    EXPECT_EQ(identity->board_name_length, 32u);
    EXPECT_EQ(std::string(identity->serial_number, sizeof identity->serial_number), "0123456789abcdef");
    // Given as byte values: any bytes, not UTF-8 and a NUL among them, reach the field unchanged.
    EXPECT_EQ(std::string(identity->part_number, sizeof identity->part_number),
              std::string("P\xff\0A\xc0", 5) + std::string(11, '\0'));
    // The length counts the bytes given, including the zero in the middle, so it is 5 where strlen
    // would say 2. The remaining 11 bytes of the field are zero.
    EXPECT_EQ(identity->part_number_length, 5u);
    EXPECT_EQ(static_cast<int>(identity->device_architecture), 9);
    EXPECT_EQ(identity->fw_version.major, 4294967295u);
    EXPECT_EQ(identity->fw_version.revision, 7u);
}

TEST_F(InventoryTest, MalformedFileFailsEveryEntryWithOneStderrLine)
{
    zm_test::TempDir dir;
    // The text stops after its first member, so it fails as JSON before any rule about inventories
    // applies.
    const std::string path = write_file(dir, "broken.json", R"({"format": "hailort-sim-inventory", )");
    zm_test::ScopedEnv config("HAILORT_SIM_CONFIG", path.c_str());
    hailort_sim::reset();
    ::testing::internal::CaptureStderr();
    // The reset itself reports nothing to the caller; the broken file shows up in the calls that
    // need the inventory. Each of the four calls below returns the same status, not just the
    // first.
    EXPECT_EQ(Device::scan().status(), HAILO_INVALID_ARGUMENT);
    EXPECT_EQ(Device::scan().status(), HAILO_INVALID_ARGUMENT);
    EXPECT_EQ(Device::create("0000:01:00.0").status(), HAILO_INVALID_ARGUMENT);
    std::vector<hailo_device_id_t> ids;
    EXPECT_EQ(VDevice::create(service_params(ids, {"0000:01:00.0"})).status(), HAILO_INVALID_ARGUMENT);
    const std::string output = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(output, HasSubstr(path));
    EXPECT_THAT(output, HasSubstr("parse error"));
    // Four calls fail but the output has a single line, so the error is printed once and not per
    // call.
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
}

TEST_F(InventoryTest, UnreadableFileFailsTheScan)
{
    zm_test::TempDir dir;
    // The directory is new and nothing is written to it, so the path can't exist. A file that
    // can't be opened gives a different status from one that can't be parsed.
    const std::string path = dir.path() + "missing.json";
    zm_test::ScopedEnv config("HAILORT_SIM_CONFIG", path.c_str());
    hailort_sim::reset();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Device::scan().status(), HAILO_OPEN_FILE_FAILURE);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr(path));
}

// Describes one document with a single defect and the words by which its error must be recognised.
struct BadInventory {
    const char *devices_and_faults;  // spliced into a document with a valid header
    const char *reason;              // part of the error text
};

class BadInventoryTest : public SimTest, public ::testing::WithParamInterface<BadInventory> {};

TEST_P(BadInventoryTest, IsRejectedAndKeepsTheCurrentInventory)
{
    // The header is valid, so a rejection comes from the spliced part. For example, the first case
    // gives a document whose devices member is an object and not an array.
    const std::string text =
        std::string(R"({"format": "hailort-sim-inventory", "version": 1, )") + GetParam().devices_and_faults + "}";
    std::string error;
    EXPECT_EQ(hailort_sim::replace_inventory(text, &error), HAILO_INVALID_ARGUMENT);
    EXPECT_THAT(error, HasSubstr(GetParam().reason));
    // There is no reset in between: the default device must still be found, so a refused document
    // must not replace or empty the inventory in use.
    EXPECT_EQ(Device::scan().value(), std::vector<std::string>{"0000:01:00.0"});
}

// Limits are tested one step beyond: a board name of 33 characters for 32, 17 serial bytes for 16,
// and a byte value of 256 where 255 is the highest. The version needs three parts, so 4.19 is
// refused. Which faults are accepted depends on the place: init_vdevice_params is refused inside a
// device, although another test uses it at the top level of the document.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInventoryTest,
    ::testing::Values(
        BadInventory{R"("devices": {})", "\"devices\" must be an array"},
        BadInventory{R"("devices": [], "extra": 1)", "unknown key \"extra\""},
        BadInventory{R"("devices": [{"architecture": "HAILO8"}])", "devices[0].id is missing"},
        BadInventory{R"("devices": [{"id": "a", "architecture": "hailo8"}])", "architecture"},
        BadInventory{R"("devices": [{"id": "a", "architecture": 1}, {"id": "a", "architecture": 1}])", "twice"},
        BadInventory{R"("devices": [{"id": "a", "architecture": 1, "board_name": "0123456789abcdef0123456789ABCDEFG"}])",
                     "longer than 32"},
        BadInventory{R"("devices": [{"id": "a", "architecture": 1, "serial_number": [1, 2, 256]}])",
                     "devices[0].serial_number must be a string or an array of byte values from 0 to 255"},
        BadInventory{R"("devices": [{"id": "a", "architecture": 1, "serial_number": )"
                     R"([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17]}])",
                     "longer than 16"},
        BadInventory{R"("devices": [{"id": "a", "architecture": 1, "firmware_version": "4.19"}])", "firmware_version"},
        BadInventory{R"("devices": [{"id": "a", "architecture": 1, "faults": {"run_async": "HAILO_TIMEOUT"}}])",
                     "no fault \"run_async\""},
        BadInventory{R"("devices": [], "faults": {"scan": "HAILO_NO_SUCH_STATUS"})", "names no status"},
        BadInventory{R"("devices": [{"id": "a", "architecture": 1, "faults": {"init_vdevice_params": 2}}])",
                     "no fault \"init_vdevice_params\""}));

TEST_F(InventoryTest, WrongFormatOrVersionIsRejected)
{
    EXPECT_EQ(hailort_sim::replace_inventory(R"({"format": "other", "version": 1, "devices": []})"),
              HAILO_INVALID_ARGUMENT);
    EXPECT_EQ(hailort_sim::replace_inventory(R"({"format": "hailort-sim-inventory", "version": 2, "devices": []})"),
              HAILO_INVALID_ARGUMENT);
    EXPECT_EQ(hailort_sim::load_inventory_file("/nonexistent/inventory.json"), HAILO_OPEN_FILE_FAILURE);
}

TEST_F(InventoryTest, InventoryFaultsAreReturnedExactly)
{
    // The file gives the devices different faults: the second can't be opened, the third opens but
    // can't be identified. The first passes both steps and still fails when a virtual device is
    // made from it, so each operation has its own fault.
    ASSERT_EQ(hailort_sim::load_inventory_file(example("devices/with_faults.json")), HAILO_SUCCESS);
    auto ids = Device::scan();
    ASSERT_TRUE(ids);
    EXPECT_EQ(Device::create("0000:02:00.0").status(), HAILO_DEVICE_IN_USE);
    EXPECT_EQ(Device::create("0000:03:00.0").value()->identify().status(), HAILO_FW_CONTROL_FAILURE);
    EXPECT_TRUE(Device::create("0000:01:00.0").value()->identify());
    std::vector<hailo_device_id_t> storage;
    EXPECT_EQ(VDevice::create(service_params(storage, {"0000:01:00.0"})).status(), HAILO_RPC_FAILED);
}

TEST_F(InventoryTest, ControlFaultsOfDiscoveryAreReturnedExactly)
{
    // The cast carries a number that has no name in the enumeration. It must come back as it is
    // and not be replaced by a known status.
    const auto beyond_the_enumeration = static_cast<hailo_status>(90);
    hailort_sim::set_fault(hailort_sim::Operation::scan, beyond_the_enumeration);
    EXPECT_EQ(Device::scan().status(), beyond_the_enumeration);
    // Setting success as the fault removes it, and the next scan works normally.
    hailort_sim::set_fault(hailort_sim::Operation::scan, HAILO_SUCCESS);
    EXPECT_TRUE(Device::scan());

    hailort_sim::set_device_fault("0000:01:00.0", hailort_sim::Operation::open, HAILO_TIMEOUT);
    EXPECT_EQ(Device::create("0000:01:00.0").status(), HAILO_TIMEOUT);
    // The open fault has to go first, or Device::create would fail and identify would never be
    // reached.
    hailort_sim::clear_faults();
    hailort_sim::set_device_fault("0000:01:00.0", hailort_sim::Operation::identify, HAILO_INTERNAL_FAILURE);
    EXPECT_EQ(Device::create("0000:01:00.0").value()->identify().status(), HAILO_INTERNAL_FAILURE);
    // The identify fault on this device is still set. Creating the virtual device must return its
    // own fault and not that one.
    hailort_sim::set_device_fault("0000:01:00.0", hailort_sim::Operation::create_vdevice, HAILO_OUT_OF_PHYSICAL_DEVICES);
    std::vector<hailo_device_id_t> storage;
    EXPECT_EQ(VDevice::create(service_params(storage, {"0000:01:00.0"})).status(), HAILO_OUT_OF_PHYSICAL_DEVICES);
    // No fault is set for this id. It fails because the inventory has no such device.
    EXPECT_EQ(Device::create("0000:09:00.0").status(), HAILO_INVALID_ARGUMENT);
}

TEST_F(InventoryTest, ObservesOpenDevicesAndTheMostOpenAtOnce)
{
    ASSERT_EQ(hailort_sim::load_inventory_file(example("devices/two_hailo8_one_hailo8l.json")), HAILO_SUCCESS);
    {
        // Both devices close at the end of this block, before the third is opened.
        auto first = Device::create("0000:01:00.0").release();
        auto second = Device::create("0000:02:00.0").release();
        EXPECT_EQ(hailort_sim::observe().devices_open, 2u);
    }
    auto third = Device::create("0000:03:00.0").release();
    const auto observed = hailort_sim::observe();
    EXPECT_EQ(observed.devices_open, 1u);
    // Three devices were opened in total but never more than two together. The maximum keeps the 2
    // from the closed block while the current count has gone down to 1.
    EXPECT_EQ(observed.max_devices_open, 2u);
}

// The count is separate from the list so that a case can ask for a number of devices without
// naming any.
struct VDeviceCase {
    const char *what;
    std::vector<std::string> ids;  // empty: no list at all
    uint32_t count;
    bool service;
    hailo_scheduling_algorithm_t scheduling;
    hailo_status expected;
};

class VDeviceCreationTest : public SimTest, public ::testing::WithParamInterface<VDeviceCase> {};

TEST_P(VDeviceCreationTest, ChecksItsParametersAndRecordsThem)
{
    ASSERT_EQ(hailort_sim::load_inventory_file(example("devices/two_hailo8_one_hailo8l.json")), HAILO_SUCCESS);
    const VDeviceCase &c = GetParam();
    // The parameters hold a pointer to the device ids, so this storage has to live as long as the
    // parameters are used.
    std::vector<hailo_device_id_t> storage;
    hailo_vdevice_params_t params = service_params(storage, c.ids);
    if (c.ids.empty()) {
        // An empty list must reach the call as a null pointer, the form that leaves the choice of
        // devices to the library.
        params.device_ids = nullptr;
    }
    params.device_count = c.count;
    params.multi_process_service = c.service;
    params.scheduling_algorithm = c.scheduling;
    EXPECT_EQ(VDevice::create(params).status(), c.expected) << c.what;

    const auto creations = hailort_sim::observe().vdevice_creations;
    // Failed attempts are recorded too, with their status and the parameters as they were passed
    // in.
    ASSERT_EQ(creations.size(), 1u);
    EXPECT_EQ(creations[0].status, c.expected);
    EXPECT_EQ(creations[0].device_count, c.count);
    // The record shows what was asked for and not what was chosen: with no list it stays empty,
    // even when creation succeeds on the first scanned device.
    EXPECT_EQ(creations[0].device_ids, c.ids);
    EXPECT_EQ(creations[0].group_id, std::optional<std::string>("SIM_TEST"));
    EXPECT_EQ(creations[0].multi_process_service, c.service);
    EXPECT_EQ(creations[0].scheduling_algorithm, c.scheduling);
    // Nothing was created before this call in the test, so there was no virtual device in the
    // group to join.
    EXPECT_FALSE(creations[0].joined_group);
}

constexpr auto round_robin = HAILO_SCHEDULING_ALGORITHM_ROUND_ROBIN;
// The inventory has three devices, so asking for 4 without a list runs out of them. An unknown id
// is an argument error instead, as are a repeated id and a count of zero. A HAILO8L works alone
// but not next to a HAILO8. The multi-process service requires a scheduler, while a virtual device
// without the service can do without one.
INSTANTIATE_TEST_SUITE_P(
    Cases, VDeviceCreationTest,
    ::testing::Values(
        VDeviceCase{"two devices", {"0000:03:00.0", "0000:01:00.0"}, 2, true, round_robin, HAILO_SUCCESS},
        VDeviceCase{"no service", {"0000:01:00.0"}, 1, false, HAILO_SCHEDULING_ALGORITHM_NONE, HAILO_SUCCESS},
        VDeviceCase{"zero count", {}, 0, true, round_robin, HAILO_INVALID_ARGUMENT},
        VDeviceCase{"no list takes the scan's first", {}, 1, true, round_robin, HAILO_SUCCESS},
        VDeviceCase{"no list, more than attached", {}, 4, true, round_robin, HAILO_OUT_OF_PHYSICAL_DEVICES},
        VDeviceCase{"unknown id", {"0000:01:00.0", "0000:07:00.0"}, 2, true, round_robin, HAILO_INVALID_ARGUMENT},
        VDeviceCase{"HAILO8L alone", {"0000:02:00.0"}, 1, true, round_robin, HAILO_SUCCESS},
        VDeviceCase{"HAILO8L among two", {"0000:01:00.0", "0000:02:00.0"}, 2, true, round_robin,
                    HAILO_INVALID_OPERATION},
        VDeviceCase{"an id twice", {"0000:01:00.0", "0000:01:00.0"}, 2, true, round_robin, HAILO_INVALID_ARGUMENT},
        VDeviceCase{"service without scheduler", {"0000:01:00.0"}, 1, true, HAILO_SCHEDULING_ALGORITHM_NONE,
                    HAILO_INVALID_ARGUMENT}));

struct ServiceCase {
    const char *inventory_value;
    hailort_sim::ServiceState state;
    hailo_status expected;
};

TEST_F(InventoryTest, ServiceStatesFailOnlyMultiProcessCreation)
{
    using hailort_sim::ServiceState;
    // Pairs the word used in an inventory document with the state used in the control call, so
    // that both ways of setting it are held to the same result.
    const ServiceCase cases[] = {{"running", ServiceState::running, HAILO_SUCCESS},
                                 {"not_running", ServiceState::not_running, HAILO_RPC_FAILED},
                                 {"other_version", ServiceState::other_version, HAILO_INVALID_SERVICE_VERSION},
                                 {"unsupported", ServiceState::unsupported, HAILO_INVALID_OPERATION}};
    std::vector<hailo_device_id_t> storage;
    hailo_vdevice_params_t params = service_params(storage, {"0000:01:00.0"});
    // With the unique group id, a creation doesn't join a virtual device that already exists, so
    // each one goes through the service check itself.
    params.group_id = HAILO_UNIQUE_VDEVICE_GROUP_ID;
    for (const auto &c : cases) {
        for (const bool from_inventory : {true, false}) {
            // Clears the state left by the previous round. Otherwise a service state set by the
            // control call could hide the one given in the next inventory.
            hailort_sim::reset();
            if (from_inventory) {
                ASSERT_EQ(hailort_sim::replace_inventory(std::string(R"({"format": "hailort-sim-inventory", "version": 1,
                    "faults": {"service": ")") + c.inventory_value + R"("},
                    "devices": [{"id": "0000:01:00.0", "architecture": "HAILO8"}]})"),
                          HAILO_SUCCESS);
            } else {
                hailort_sim::set_service_state(c.state);
            }
            params.multi_process_service = true;
            // The result is a temporary, so a virtual device created here is gone when the
            // statement ends. If it were kept, the creation without the service just below would
            // find the device in use.
            EXPECT_EQ(VDevice::create(params).status(), c.expected) << c.inventory_value << " " << from_inventory;
            params.multi_process_service = false;
            // Without the multi-process service its state must not matter, so this succeeds in all
            // four states.
            EXPECT_TRUE(VDevice::create(params)) << c.inventory_value << " " << from_inventory;
        }
    }
    params.multi_process_service = true;
    hailort_sim::set_service_state(ServiceState::unsupported);
    // Takes the place of the unsupported state set just before: the status is that of a service
    // not running and not HAILO_INVALID_OPERATION.
    hailort_sim::set_service_running(false);
    EXPECT_EQ(VDevice::create(params).status(), HAILO_RPC_FAILED);
    // An empty value removes the override and the earlier unsupported state with it, so the
    // inventory decides again, and there the service works.
    hailort_sim::set_service_running(std::nullopt);
    EXPECT_TRUE(VDevice::create(params)) << "back to the inventory";
}

TEST_F(InventoryTest, DeviceWithoutServiceIsHeldExclusively)
{
    std::vector<hailo_device_id_t> storage;
    hailo_vdevice_params_t shared = service_params(storage, {"0000:01:00.0"});
    // The copy points to the same device ids, so the two sets of parameters compete for one device
    // and differ just in service and group.
    hailo_vdevice_params_t exclusive = shared;
    exclusive.multi_process_service = false;
    exclusive.group_id = HAILO_UNIQUE_VDEVICE_GROUP_ID;
    {
        // Two virtual devices that use the service and the same group can hold the device
        // together. They stay alive until the block ends, which is what makes the exclusive
        // request fail.
        auto first = VDevice::create(shared);
        auto second = VDevice::create(shared);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(VDevice::create(exclusive).status(), HAILO_DEVICE_IN_USE);
    }
    // Both shared holders are gone by now. The check then runs the other way round: an exclusive
    // holder keeps out a request that uses the service.
    auto sole = VDevice::create(exclusive);
    ASSERT_TRUE(sole);
    EXPECT_EQ(VDevice::create(shared).status(), HAILO_DEVICE_IN_USE);
}

TEST_F(InventoryTest, ResetRestoresTheInventoryAndClearsHistory)
{
    ASSERT_EQ(hailort_sim::load_inventory_file(example("devices/two_hailo8_one_hailo8l.json")), HAILO_SUCCESS);
    // Gives the reset something to undo: a scan fault, an inventory of three devices and, from the
    // next call, an entry in the history.
    hailort_sim::set_fault(hailort_sim::Operation::scan, HAILO_TIMEOUT);
    std::vector<hailo_device_id_t> storage;
    (void)VDevice::create(service_params(storage, {"0000:01:00.0"}));
    hailort_sim::reset();
    // One check covers two effects: the scan works again, so the fault is gone, and it finds one
    // device instead of three, so the default inventory is back.
    EXPECT_EQ(Device::scan().value().size(), 1u);
    EXPECT_TRUE(hailort_sim::observe().vdevice_creations.empty());
}

TEST_F(InventoryTest, InjectedFailureOfVDeviceParamsLeavesThemAsTheyWere)
{
    const auto injected = static_cast<hailo_status>(90);
    // The same failure is injected by the control call and by the inventory, where the status is
    // written as the number 90. The device list can be empty because filling in parameters needs
    // no device.
    for (const bool from_inventory : {false, true}) {
        hailort_sim::reset();
        if (from_inventory) {
            ASSERT_EQ(hailort_sim::replace_inventory(R"({"format": "hailort-sim-inventory", "version": 1,
                "faults": {"init_vdevice_params": 90}, "devices": []})"),
                      HAILO_SUCCESS);
        } else {
            hailort_sim::set_fault(hailort_sim::Operation::init_vdevice_params, injected);
        }
        hailo_vdevice_params_t params;
        // The struct gets a known pattern so that any write to it can be seen. Four bytes of 0xAB
        // read as the 32-bit number 0xABABABAB, which the device count must still hold after the
        // failure.
        std::memset(&params, 0xAB, sizeof params);
        EXPECT_EQ(hailo_init_vdevice_params(&params), injected) << from_inventory;
        EXPECT_EQ(params.device_count, 0xABABABABu) << from_inventory;
    }
}

TEST(VDeviceParams, DefaultsAndNullPointer)
{
    EXPECT_EQ(hailo_init_vdevice_params(nullptr), HAILO_INVALID_ARGUMENT);
    hailo_vdevice_params_t params;
    // Filling the struct with a pattern first means that the defaults checked below must have been
    // written by the call and can't be left over from zeroed memory.
    std::memset(&params, 0xAB, sizeof params);
    ASSERT_EQ(hailo_init_vdevice_params(&params), HAILO_SUCCESS);
    EXPECT_EQ(params.device_count, 1u);
    EXPECT_EQ(params.device_ids, nullptr);
    EXPECT_EQ(params.scheduling_algorithm, HAILO_SCHEDULING_ALGORITHM_ROUND_ROBIN);
    // The default group is the unique one, so a caller who wants to share a virtual device has to
    // set a group id, and also turn on the multi-process service, which is off by default.
    EXPECT_STREQ(params.group_id, "UNIQUE");
    EXPECT_FALSE(params.multi_process_service);
}

}  // namespace
