// The simulated machine: which devices are attached, what they report, how they fail.
#pragma once

#include "fault_table.hpp"

#include <hailo/hailort.h>

#include <memory>
#include <string>
#include <vector>

namespace hailort::sim_internal {

struct DeviceRecord {
    std::string id;
    hailo_device_identity_t identity{};
    FaultTable faults;
};

struct Inventory {
    std::vector<std::shared_ptr<const DeviceRecord>> devices;  // in scan order
    FaultTable faults;                                         // whole-runtime faults

    const DeviceRecord *find(const std::string &id) const;
};

// One Hailo-8 at "0000:01:00.0" with firmware 4.19.0, the service running.
std::shared_ptr<const Inventory> default_inventory();
// Throws FormatError or the JSON library's parse error.
std::shared_ptr<const Inventory> parse_inventory(const std::string &text);

}  // namespace hailort::sim_internal
