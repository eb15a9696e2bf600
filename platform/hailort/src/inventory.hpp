// The simulated machine: which devices are attached, what they report, how they fail.
#pragma once

#include "fault_table.hpp"

#include <hailo/hailort.h>

#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace hailort::sim_internal {

struct DeviceRecord {
    std::string id;
    hailo_device_identity_t identity{};
    // What loading another model onto the device costs the model scheduler.
    std::chrono::microseconds switch_time{};
    FaultTable faults;
};

// The switch time a device of this architecture has unless its inventory entry gives one.
std::chrono::microseconds default_switch_time(hailo_device_architecture_t architecture);

struct Inventory {
    std::vector<DeviceRecord> devices;  // in scan order
    FaultTable faults;                  // whole-runtime faults

    // Null when no device has this identifier, compared ignoring ASCII case as the runtime does.
    // Constant time: discovery opens every device of the scan list by its identifier, so a linear
    // search would make it quadratic.
    const DeviceRecord *find(const std::string &id) const;

private:
    friend std::shared_ptr<const Inventory> parse_inventory(const std::string &text);
    std::unordered_map<std::string, size_t> m_index_by_id;
};

// The identifier in the form that compares as the runtime compares identifiers: ASCII lower case.
std::string device_id_key(const std::string &id);

// One Hailo-8 at "0000:01:00.0" with firmware 4.19.0, the service running.
std::shared_ptr<const Inventory> default_inventory();
// Throws FormatError or the JSON library's parse error.
std::shared_ptr<const Inventory> parse_inventory(const std::string &text);

}  // namespace hailort::sim_internal
