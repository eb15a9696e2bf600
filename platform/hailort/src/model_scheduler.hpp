// The model scheduler of one virtual device: one schedule per physical device, in memory that
// every process sharing the virtual device maps. A virtual device of a group on the service maps
// a file of the registry directory, so that all the group's processes share one scheduler, as
// they share the service's; any other virtual device maps memory of its own (shared with its
// fork children, which use the same devices).
#pragma once

#include "device_schedule.hpp"
#include "registry_directory.hpp"

#include <hailo/expected.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hailort::sim_internal {

int64_t monotonic_now_ns() noexcept;

class ModelScheduler {
public:
    // Switch times per device, in the virtual device's device order.
    static Expected<std::shared_ptr<ModelScheduler>> create_private(const std::vector<int64_t> &switch_times_ns);
    // The group's scheduler file, made anew when `fresh` (no process holds the group) or when what
    // the file holds is not a scheduler of these devices. REQUIRES: `registry` open.
    static Expected<std::shared_ptr<ModelScheduler>> open_shared(const Registry &registry, const std::string &group_id,
                                                                 bool fresh,
                                                                 const std::vector<int64_t> &switch_times_ns);
    // The file a group's scheduler lives in.
    static std::string file_name(const std::string &group_id);

    ~ModelScheduler();
    ModelScheduler(const ModelScheduler &) = delete;
    ModelScheduler &operator=(const ModelScheduler &) = delete;

    size_t device_count() const noexcept { return m_device_count; }
    DeviceSchedule &device(size_t index) noexcept { return m_devices[index]; }

private:
    ModelScheduler(void *mapping, size_t mapped_size, DeviceSchedule *devices, size_t device_count);

    void *m_mapping;
    size_t m_mapped_size;
    DeviceSchedule *m_devices;
    size_t m_device_count;
};

// Holds a device's schedule. A process that died holding it leaves it to this locker, which first
// removes what dead processes held of the device.
class ScheduleLock {
public:
    explicit ScheduleLock(DeviceSchedule &device);
    ~ScheduleLock();
    ScheduleLock(const ScheduleLock &) = delete;
    ScheduleLock &operator=(const ScheduleLock &) = delete;

private:
    DeviceSchedule &m_device;
};

// REQUIRES: the device's lock is held.
void remove_dead_owners(DeviceSchedule &device, int64_t now_ns);
bool owned_by_this_process(const ScheduleEntry &entry);
// This process as the schedules name an owner: its pid and its start time.
int32_t this_process_pid();
uint64_t this_process_start_time();

// After a change of the schedule: wakes every thread of every process waiting on the device.
void wake_device_waiters(DeviceSchedule &device);
// Waits until the device's wake word differs from `seen`, at most `limit`; false on time-out.
bool wait_for_device_change(DeviceSchedule &device, uint32_t seen, std::chrono::milliseconds limit);

}  // namespace hailort::sim_internal
