// Virtual-device groups: one virtual device per group id within a process, and across processes
// through the simulated service, with the same devices or not at all.
#include "sim_test_support.h"

#include <gmock/gmock.h>

#include <unistd.h>

#include <filesystem>

namespace {

using namespace sim_test;
using namespace std::chrono_literals;
using hailort::VDevice;
using ::testing::HasSubstr;

// Creates virtual devices under group ids and checks whether a second creation joins the first, is
// refused or starts afresh. The results are read from the returned status and from
// hailort_sim::observe(), which lists creations in order and counts the virtual devices alive.
// Handles own their share of a group, so the scopes and resets in the tests are part of what is
// tested: they decide who is the last to leave. All tests start from an inventory loaded from a
// JSON example.
class GroupTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        ASSERT_EQ(hailort_sim::load_inventory_file(example("devices/two_hailo8_one_hailo8l.json")), HAILO_SUCCESS);
    }

    // Returns the Expected as it is, so that tests can compare a refusal. The storage vector is
    // handed to service_params along with the ids and has to live until VDevice::create() returns.
    hailort::Expected<std::unique_ptr<VDevice>> create(const std::vector<std::string> &ids, const char *group,
                                                       bool service = true)
    {
        std::vector<hailo_device_id_t> storage;
        hailo_vdevice_params_t params = service_params(storage, ids);
        params.group_id = group;
        params.multi_process_service = service;
        return VDevice::create(params);
    }
};

struct JoinCase {
    const char *what;
    std::vector<std::string> second_ids;
    const char *second_group;
    bool second_service;
    hailo_status expected;
    // Whether the second creation is recorded as having joined a group; false for refusals too.
    bool joined;
    // Virtual devices left after both attempts. Joining adds none and a refusal creates none, so
    // it is 1 in all the cases.
    size_t vdevices_alive;
};

class GroupJoinTest : public GroupTest, public ::testing::WithParamInterface<JoinCase> {};

// The first handle stays alive to the end, which keeps group G in existence while the second is
// tried. A refused attempt is recorded as well, hence two creations in every case.
TEST_P(GroupJoinTest, SameGroupSharesOrRefusesOtherDevices)
{
    const JoinCase &c = GetParam();
    auto first = create({"0000:01:00.0", "0000:03:00.0"}, "G");
    ASSERT_TRUE(first);
    auto second = create(c.second_ids, c.second_group, c.second_service);
    EXPECT_EQ(second.status(), c.expected) << c.what;
    const auto observed = hailort_sim::observe();
    ASSERT_EQ(observed.vdevice_creations.size(), 2u);
    EXPECT_FALSE(observed.vdevice_creations[0].joined_group);
    EXPECT_EQ(observed.vdevice_creations[1].joined_group, c.joined) << c.what;
    EXPECT_EQ(observed.vdevices_alive, c.vdevices_alive) << c.what;
}

// Two refusals are told apart. Asking for G with other devices, a subset of them or without the
// service contradicts the existing group and gives HAILO_INVALID_OPERATION. Under another group id
// there is nothing to join, so the devices count as taken and the result is HAILO_DEVICE_IN_USE.
// The order of the ids does not matter.
INSTANTIATE_TEST_SUITE_P(
    Cases, GroupJoinTest,
    ::testing::Values(
        JoinCase{"same devices in another order", {"0000:03:00.0", "0000:01:00.0"}, "G", true, HAILO_SUCCESS, true, 1},
        JoinCase{"fewer devices", {"0000:01:00.0"}, "G", true, HAILO_INVALID_OPERATION, false, 1},
        JoinCase{"other devices", {"0000:01:00.0", "0000:02:00.0"}, "G", true, HAILO_INVALID_OPERATION, false, 1},
        JoinCase{"same devices without the service", {"0000:01:00.0", "0000:03:00.0"}, "G", false,
                 HAILO_INVALID_OPERATION, false, 1},
        JoinCase{"another group", {"0000:01:00.0", "0000:03:00.0"}, "H", true, HAILO_DEVICE_IN_USE, false, 1},
        JoinCase{"UNIQUE never shares", {"0000:01:00.0", "0000:03:00.0"}, HAILO_UNIQUE_VDEVICE_GROUP_ID, true,
                 HAILO_DEVICE_IN_USE, false, 1}));

TEST_F(GroupTest, GroupWithoutTheServiceIsSharedInTheProcessAndEndsWithItsLastHandle)
{
    auto first = create({"0000:01:00.0"}, "LOCAL", false).release();
    auto joined = create({"0000:01:00.0"}, "LOCAL", false);
    ASSERT_TRUE(joined);
    // Moves the handle out of the Expected, so that resetting second really drops the last one.
    auto second = joined.release();
    EXPECT_TRUE(hailort_sim::observe().vdevice_creations[1].joined_group);
    EXPECT_EQ(create({"0000:01:00.0"}, HAILO_UNIQUE_VDEVICE_GROUP_ID, false).status(), HAILO_DEVICE_IN_USE)
        << "still held exclusively";
    // The group outlives its first handle and ends with the second, after which no virtual device
    // is alive.
    first.reset();
    second.reset();
    EXPECT_EQ(hailort_sim::observe().vdevices_alive, 0u);
    // Another device is requested on purpose: had the group survived, this would be refused as a
    // mismatch.
    EXPECT_TRUE(create({"0000:03:00.0"}, "LOCAL", false)) << "a new virtual device for the group";
}

TEST_F(GroupTest, HandlesOfOneGroupRunOnTheSameDevice)
{
    // The second argument is the time for a frame in microseconds: two frames of 100 ms in turn
    // need the 200 ms checked below, while two devices side by side would need about 100 ms.
    SmallModel model(4, 100'000);
    Pipeline first(model.path()), second(model.path());  // both in group SIM_TEST
    EXPECT_EQ(hailort_sim::observe().vdevices_alive, 1u);
    Frame a(first, 1), b(second, 2);
    const auto start = std::chrono::steady_clock::now();
    // Both jobs are submitted before either is waited for. Waiting in between would reach 200 ms
    // on separate devices too and prove nothing.
    auto job_a = first.configured.run_async(a.bindings).release();
    auto job_b = second.configured.run_async(b.bindings).release();
    ASSERT_EQ(job_a.wait(5000ms), HAILO_SUCCESS);
    ASSERT_EQ(job_b.wait(5000ms), HAILO_SUCCESS);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms) << "one device takes the frames in turn";
}

TEST_F(GroupTest, AnotherProcessOnTheServiceSharesTheGroupOnlyWithTheSameDevices)
{
    VDeviceHolder holder({"0000:01:00.0"}, "G");
    ASSERT_TRUE(holder.created());
    // The group is held with device 01, so the same name with device 03 is refused although that
    // device is free.
    EXPECT_EQ(create({"0000:03:00.0"}, "G").status(), HAILO_INVALID_OPERATION);
    {
        // The block ends this process's share, leaving the holder as the last one in the group.
        auto joined = create({"0000:01:00.0"}, "G");
        ASSERT_TRUE(joined);
        EXPECT_TRUE(hailort_sim::observe().vdevice_creations.back().joined_group);
    }
    EXPECT_TRUE(create({"0000:03:00.0"}, "G", false)) << "without the service a group is this process's own";
    // Once the holder lets go, the request refused above succeeds, and as a new group, not a
    // joined one.
    holder.release();
    auto after = create({"0000:03:00.0"}, "G");
    ASSERT_TRUE(after) << "the group went with the last process that held it";
    EXPECT_FALSE(hailort_sim::observe().vdevice_creations.back().joined_group);
}

TEST_F(GroupTest, GroupOfAProcessThatDiedIsTakenOverAndTheLastToLeaveRemovesItsFile)
{
    const std::string directory = std::getenv("HAILORT_SIM_RUNTIME_DIR");
    {
        VDeviceHolder crashed({"0000:01:00.0"}, "G", true, true);
        ASSERT_TRUE(crashed.created());
    }
    auto group_files = [&] {
        int files = 0;
        for (const auto &entry : std::filesystem::directory_iterator(directory)) {
            // rfind() from position 0 can match only at the start, so this tests for a prefix:
            // "group-G" counts and "my-group-G" does not.
            files += entry.path().filename().string().rfind("group-", 0) == 0 ? 1 : 0;
        }
        return files;
    };
    EXPECT_EQ(group_files(), 1) << "left behind by the dead process";
    {
        // The dead process held device 01, but its leftover file does not bind the newcomer:
        // device 03 is accepted under the same name and the creation is not a join.
        auto taken = create({"0000:03:00.0"}, "G");
        ASSERT_TRUE(taken);
        EXPECT_FALSE(hailort_sim::observe().vdevice_creations.back().joined_group);
    }
    // The handle went with the block above, and the group's file with it.
    EXPECT_EQ(group_files(), 0);
}

}  // namespace
