// Which virtual device holds each physical device, on the whole machine: a device belongs to at
// most one virtual device at a time, as the driver and the multi-process service keep it. Per
// device a file in the registry directory names its owner, and every process whose virtual
// device holds the device holds the file. The owner of a group's virtual device on the service is
// the group (the service holds its devices for every process of the group); any other virtual
// device is an owner of its own.
#pragma once

#include "registry_directory.hpp"

#include <hailo/hailort.h>

#include <cstdint>
#include <string>
#include <vector>

namespace hailort::sim_internal {

class DeviceOwnership {
public:
    // The owner that every process of a group on the service shares.
    static std::string service_group_owner(const std::string &group_id);
    // An owner that nobody else is.
    static std::string unique_owner();

    // Takes these devices (identifiers as the inventory has them) for `owner`: HAILO_DEVICE_IN_USE
    // when any is held by another owner, registry_failure when the registry cannot be used; on
    // failure nothing is taken. REQUIRES: `registry` open.
    hailo_status take(const Registry &registry, const std::vector<std::string> &device_ids, const std::string &owner);
    // Takes the first `count` devices in scan order that are free (or already this owner's) into
    // *chosen: HAILO_OUT_OF_PHYSICAL_DEVICES when fewer are. REQUIRES: `registry` open.
    hailo_status take_free(const Registry &registry, const std::vector<std::string> &scan_order, uint32_t count,
                           const std::string &owner, std::vector<std::string> &chosen);

    // The devices are free again once every holder of their owner let go. REQUIRES: `registry`
    // open, or null when it could not be (the files then stay, stale, for the next owner).
    void release(const Registry *registry) noexcept;
    void reopen_in_child() noexcept;

private:
    std::vector<HeldFile> m_devices;
};

}  // namespace hailort::sim_internal
