// Device ownership: a physical device belongs to one virtual device at a time on the whole
// machine, within a process and across processes; and the registry directory where processes
// meet is used only when it is this user's own.
#include "sim_test_support.h"

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>

namespace {

using namespace sim_test;
using hailort::VDevice;
using ::testing::HasSubstr;

// Three Hailo-8 whose identifiers have letters, so that case can differ.
constexpr const char *three_devices = R"({"format": "hailort-sim-inventory", "version": 1, "devices": [
    {"id": "0000:0a:00.0", "architecture": "HAILO8"},
    {"id": "0000:0b:00.0", "architecture": "HAILO8"},
    {"id": "0000:0c:00.0", "architecture": "HAILO8"}]})";

// Who asks: explicit identifiers, or (none) a scan for `count` devices.
struct Request {
    std::vector<std::string> ids;
    const char *group;
    bool service;
    // Read by create() only when ids is empty; a request with explicit identifiers takes its
    // device count from the length of the list.
    uint32_t count = 0;
};

// Starts from service_params() and overwrites its group and service flag with those of the
// request. storage owns the array that params.device_ids points to, so it has to live until
// VDevice::create has returned.
hailort::Expected<std::unique_ptr<VDevice>> create(const Request &request)
{
    std::vector<hailo_device_id_t> storage;
    hailo_vdevice_params_t params = service_params(storage, request.ids);
    params.group_id = request.group;
    params.multi_process_service = request.service;
    // service_params() has set device_count from the empty list, so a scan needs the null list and
    // the wanted count put in afterwards.
    if (request.ids.empty()) {
        params.device_ids = nullptr;
        params.device_count = request.count;
    }
    return VDevice::create(params);
}

class OwnershipTest : public SimTest {
protected:
    void SetUp() override
    {
        // The base class resets the simulator's state, so it goes first and the three devices are
        // installed after it.
        SimTest::SetUp();
        ASSERT_EQ(hailort_sim::replace_inventory(three_devices), HAILO_SUCCESS);
    }
};

// first stays held while second is tried; expected is the status of second.
struct OwnershipCase {
    const char *what;
    Request first;
    Request second;
    hailo_status expected;
    // After the second: a request that tells which devices are still free.
    std::optional<Request> probe = std::nullopt;
    hailo_status probe_expected = HAILO_SUCCESS;
};

// Asked for twice, this request shares its device through group G; together with alone_on_a it
// conflicts, whichever comes first.
const Request g_on_a{{"0000:0a:00.0"}, "G", true};
const Request alone_on_a{{"0000:0a:00.0"}, HAILO_UNIQUE_VDEVICE_GROUP_ID, false};

// In "a scan skips used devices" the first request holds 0a, the scan for 2 gets 0b and 0c, and
// the probe for 1 more finds none left. In "one of two in use" the free 0c is listed before the
// used 0a, so a failure that kept what it had already taken would show when the probe asks for 0c.
const OwnershipCase ownership_cases[] = {
    {"another group on the service", g_on_a, {{"0000:0a:00.0"}, "H", true}, HAILO_DEVICE_IN_USE},
    {"without the service after a group", g_on_a, alone_on_a, HAILO_DEVICE_IN_USE},
    {"a group after one without the service", alone_on_a, g_on_a, HAILO_DEVICE_IN_USE},
    {"UNIQUE on the service twice", {{"0000:0a:00.0"}, "UNIQUE", true}, {{"0000:0a:00.0"}, "UNIQUE", true},
     HAILO_DEVICE_IN_USE},
    {"identifiers ignore case", alone_on_a, {{"0000:0A:00.0"}, "UNIQUE", false}, HAILO_DEVICE_IN_USE},
    {"an upper-case identifier is the inventory's device", {{"0000:0B:00.0"}, "UNIQUE", false},
     {{"0000:0b:00.0"}, "UNIQUE", false}, HAILO_DEVICE_IN_USE},
    {"other devices", g_on_a, {{"0000:0b:00.0", "0000:0c:00.0"}, "H", true}, HAILO_SUCCESS},
    {"one of two in use", g_on_a, {{"0000:0c:00.0", "0000:0a:00.0"}, "H", true}, HAILO_DEVICE_IN_USE,
     Request{{"0000:0c:00.0"}, "UNIQUE", false}, HAILO_SUCCESS},
    {"a scan skips used devices", g_on_a, {{}, "UNIQUE", false, 2}, HAILO_SUCCESS,
     Request{{}, "UNIQUE", false, 1}, HAILO_OUT_OF_PHYSICAL_DEVICES},
    {"a scan for more than are free", g_on_a, {{}, "UNIQUE", false, 3}, HAILO_OUT_OF_PHYSICAL_DEVICES,
     Request{{"0000:0b:00.0", "0000:0c:00.0"}, "UNIQUE", false}, HAILO_SUCCESS},
    {"a scan in the group joins it", g_on_a, {{}, "G", true, 1}, HAILO_SUCCESS},
};

class OwnershipCaseTest : public OwnershipTest, public ::testing::WithParamInterface<OwnershipCase> {};

// Both results stay in variables to the end of the test, because the probe has to run while first,
// and second if it succeeded, still hold their devices. The probe's own device is a temporary and
// goes at the end of its statement.
TEST_P(OwnershipCaseTest, WithinAProcess)
{
    const OwnershipCase &c = GetParam();
    auto first = create(c.first);
    ASSERT_TRUE(first) << c.what;
    auto second = create(c.second);
    EXPECT_EQ(second.status(), c.expected) << c.what;
    if (c.probe) {
        EXPECT_EQ(create(*c.probe).status(), c.probe_expected) << c.what << ": what a failure took is free again";
    }
}

// The first request is made by a forked child, which inherits the environment and with it the
// registry directory of this test. The probe is not used here.
TEST_P(OwnershipCaseTest, AcrossProcesses)
{
    const OwnershipCase &c = GetParam();
    // The holder takes identifiers but no scan count, so first must name its devices in every case
    // of the table.
    VDeviceHolder holder(c.first.ids, c.first.group, c.first.service);
    ASSERT_TRUE(holder.created()) << c.what;
    EXPECT_EQ(create(c.second).status(), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnershipCaseTest, ::testing::ValuesIn(ownership_cases));

TEST_F(OwnershipTest, DevicesAreFreeWhenTheGroupsLastVirtualDeviceGoesOrItsProcessDies)
{
    {
        // release() moves the pointer out of the Expected, so that first.reset() below destroys
        // one member of the group while second keeps it alive.
        auto first = create(g_on_a).release();
        auto second = create(g_on_a).release();
        first.reset();
        EXPECT_EQ(create(alone_on_a).status(), HAILO_DEVICE_IN_USE) << "the group still holds it";
    }
    // second went out of scope with the block above, and with it the last member of group G.
    EXPECT_TRUE(create(alone_on_a)) << "in this process";
    {
        VDeviceHolder holder(g_on_a.ids, "G");
        ASSERT_TRUE(holder.created());
        auto joined = create(g_on_a);
        ASSERT_TRUE(joined) << "the service shares the group's devices";
        // Returns after the child has exited, so the next check cannot run while the child is
        // still letting go.
        holder.release();
        EXPECT_EQ(create(alone_on_a).status(), HAILO_DEVICE_IN_USE) << "this process still holds the group";
    }
    EXPECT_TRUE(create(alone_on_a)) << "after the last process of the group";
    // The last argument makes the child exit without destroying its virtual device, so the end of
    // the process is what has to free the device.
    VDeviceHolder crashed(alone_on_a.ids, "UNIQUE", false, true);
    ASSERT_TRUE(crashed.created());
    EXPECT_EQ(create(alone_on_a).status(), HAILO_DEVICE_IN_USE);
    crashed.release();
    EXPECT_TRUE(create(alone_on_a)) << "a process that died holds nothing";
}

// A child that lets go of the virtual device it inherited leaves the parent's hold as it was.
TEST_F(OwnershipTest, AForkChildLettingGoLeavesTheParentsDevicesHeld)
{
    auto vdevice = create(alone_on_a).release();
    // After the fork the child has its own copy of the pointer: reset() runs the destructor there,
    // and the parent's vdevice stays set.
    EXPECT_EQ(run_in_child([&] {
                  vdevice.reset();
                  return 0;
              }),
              0);
    // Asks from a further process, so the answer depends on what is recorded for the whole machine
    // and not on this process's memory.
    VDeviceHolder other(alone_on_a.ids, "UNIQUE", false);
    EXPECT_EQ(other.status(), HAILO_DEVICE_IN_USE);
}

// The group name is all sixteen identifiers joined, 16 x 30 = 480 characters, so both the name and
// the device list have to pass between processes at that length.
TEST_F(OwnershipTest, AGroupOverManyDevicesWithLongIdentifiersIsSharedAcrossProcesses)
{
    std::string inventory = R"({"format": "hailort-sim-inventory", "version": 1, "devices": [)";
    std::vector<std::string> ids;
    std::string group;
    for (int i = 0; i < 16; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "0000:%02x:00.0-a-long-identifier", i);  // 31 characters
        ids.push_back(id);
        group += id;
        // The comma goes before each entry except the first; the array and object are closed where
        // the inventory is installed.
        inventory += std::string(i == 0 ? "" : ",") + R"({"id": ")" + id + R"(", "architecture": "HAILO8"})";
    }
    ASSERT_EQ(hailort_sim::replace_inventory(inventory + "]}"), HAILO_SUCCESS);
    VDeviceHolder holder(ids, group.c_str());
    ASSERT_TRUE(holder.created()) << "status " << holder.status();
    // Joins the group and leaves it again at the end of the statement; the holder keeps the
    // devices for the check that follows.
    EXPECT_TRUE(create({ids, group.c_str(), true}));
    EXPECT_EQ(create({{ids[3]}, "UNIQUE", false}).status(), HAILO_DEVICE_IN_USE);
}

// The registry directory, as another local user might have planted it.
struct DirectoryCase {
    const char *what;
    // Makes the thing at `path`; returns false when this machine cannot (the case is skipped).
    bool (*plant)(const std::string &path, const std::string &scratch);
    // True when create() must fail with HAILO_FILE_OPERATION_FAILURE for this path.
    bool refused;
};

const DirectoryCase directory_cases[] = {
    {"missing: made with mode 0700", [](const std::string &, const std::string &) { return true; }, false},
    {"a regular file",
     [](const std::string &path, const std::string &) {
         std::FILE *file = std::fopen(path.c_str(), "w");
         return file != nullptr && std::fclose(file) == 0;
     },
     true},
    {"a link to a directory of this user",
     [](const std::string &path, const std::string &scratch) {
         // The target is a private directory that would be accepted by itself, so the link is the
         // one reason to refuse.
         return ::mkdir((scratch + "target").c_str(), 0700) == 0 && ::symlink((scratch + "target").c_str(), path.c_str()) == 0;
     },
     true},
    {"a FIFO", [](const std::string &path, const std::string &) { return ::mkfifo(path.c_str(), 0600) == 0; }, true},
    {"a directory others may enter",
     [](const std::string &path, const std::string &) {
         // The umask can take bits from the mode given to mkdir, so chmod sets 0755 exactly.
         return ::mkdir(path.c_str(), 0700) == 0 && ::chmod(path.c_str(), 0755) == 0;
     },
     true},
    {"a directory of another user",
     [](const std::string &path, const std::string &) {
         // Giving a directory away needs root; for other users this returns false and the case is
         // skipped.
         return ::getuid() == 0 && ::mkdir(path.c_str(), 0700) == 0 && ::chown(path.c_str(), 4242, 4242) == 0;
     },
     true},
};

class DirectoryTest : public OwnershipTest, public ::testing::WithParamInterface<DirectoryCase> {};

TEST_P(DirectoryTest, OnlyAPrivateDirectoryOfThisUserIsUsed)
{
    const DirectoryCase &c = GetParam();
    zm_test::TempDir scratch;
    const std::string path = scratch.path() + "registry";
    if (!c.plant(path, scratch.path())) {
        GTEST_SKIP() << c.what << " cannot be made here";
    }
    // Overrides the directory the fixture has set, and must be in place before create().
    zm_test::ScopedEnv env("HAILORT_SIM_RUNTIME_DIR", path.c_str());
    ::testing::internal::CaptureStderr();
    // Keeps just the status: the virtual device is gone by the end of this line, before the
    // captured output is read.
    const hailo_status status = create(g_on_a).status();
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (!c.refused) {
        EXPECT_EQ(status, HAILO_SUCCESS) << c.what << ": " << err;
        // lstat does not follow links, so the mode belongs to the path itself. The mask 07777
        // drops the file type: 040700 becomes 0700.
        struct stat info {};
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        return;
    }
    EXPECT_EQ(status, HAILO_FILE_OPERATION_FAILURE) << c.what << ", not a status that asks for the service";
    EXPECT_THAT(err, HasSubstr(path)) << c.what;
    EXPECT_THAT(err, HasSubstr("HAILORT_SIM_RUNTIME_DIR")) << c.what << ": the fix";
    EXPECT_EQ(create(alone_on_a).status(), HAILO_FILE_OPERATION_FAILURE) << "ownership needs it too";
}

INSTANTIATE_TEST_SUITE_P(Cases, DirectoryTest, ::testing::ValuesIn(directory_cases));

TEST_F(OwnershipTest, AMissingOrForeignXdgRuntimeDirIsPassedOver)
{
    zm_test::TempDir xdg;
    // The fixture points this variable at a directory of its own; it has to be out of the way for
    // XDG_RUNTIME_DIR to be considered.
    zm_test::ScopedEnv no_explicit("HAILORT_SIM_RUNTIME_DIR", nullptr);
    {
        zm_test::ScopedEnv env("XDG_RUNTIME_DIR", xdg.path().c_str());
        EXPECT_TRUE(create(alone_on_a));
        EXPECT_TRUE(std::filesystem::is_directory(xdg.path() + "hailort-sim")) << "a private one is used";
    }
    // Cleared so that the checks in the loop would notice a directory made anew.
    std::filesystem::remove_all(xdg.path() + "hailort-sim");
    // Mode 0777 lets others write, which makes the directory unfit although this user owns it. The
    // loop tries it first, then a path that does not exist.
    ASSERT_EQ(::chmod(xdg.path().c_str(), 0777), 0);
    for (const std::string &value : {xdg.path(), xdg.path() + "missing"}) {
        zm_test::ScopedEnv env("XDG_RUNTIME_DIR", value.c_str());
        EXPECT_TRUE(create(alone_on_a)) << value << ": the fallback serves";
        EXPECT_FALSE(std::filesystem::exists(xdg.path() + "hailort-sim")) << value;
    }
}

}  // namespace
