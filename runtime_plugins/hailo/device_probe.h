#pragma once

// The attached devices as Configure and device discovery see them: each opened, identified and
// closed in turn, those of one architecture selected, and the virtual-device group of a set.

#include <cstdint>
#include <string>
#include <vector>

#include <hailo/hailort.hpp>

namespace ZM {

// The architecture as the device reported it. Devices newer than this plug-in report values
// past the enumeration it was built with, which must not be read as that enumeration.
uint32_t architecture_value(const hailo_device_identity_t& identity);

// What opening and identifying one device gave.
struct DeviceProbe {
    hailo_status status = HAILO_SUCCESS;
    const char* failed_step = "";  // "create" or "identify" when status is not success
    hailo_device_identity_t identity{};
};

// Opens one device, asks for its identity and closes it again before returning, so that a walk
// over the scan list never holds two devices open.
DeviceProbe probe_device(const std::string& device_id);

// "Failed to <step> device ID <id>, status = <name>."
std::string probe_failure_message(const DeviceProbe& probe, const std::string& device_id);

// The scanned devices whose architecture has exactly the requested name, in scan order, with
// identifiers cut to what hailo_device_id_t holds. Devices that cannot be opened or identified
// simply do not match.
std::vector<hailo_device_id_t> matching_devices(const std::vector<std::string>& device_ids,
                                                const std::string& device_type);

// On some architectures a virtual device holds exactly one device.
bool holds_one_device(const std::string& device_type);

// The identifiers joined by ", ".
std::string id_list(const hailo_device_id_t* first, const hailo_device_id_t* last);

// A group shares one virtual device, which every member must want over the same devices; so
// each device set gets its own group, named the same in every process that selects it.
std::string group_id_of(const std::vector<hailo_device_id_t>& devices);

}  // namespace ZM
