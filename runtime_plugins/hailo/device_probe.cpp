/*
 * Opens devices one at a time to learn their architecture, selects those of a requested one, and
 * turns the selection into text or a group id. A failed probe is returned as a status and a step
 * name: matching_devices skips such a device, and probe_failure_message puts it into words. Scan
 * order carries through the selection into the group id, so the same devices in another order
 * would name another group.
 */
#include "device_probe.h"

#include <algorithm>
#include <cstring>

#include "hailo_architectures.h"
#include "hailo_runtime_agent_internal.h"

namespace ZM {

namespace {

// The prefix of every group id; the device set follows it (see group_id_of).
constexpr const char* kVDeviceGroupId = "ZM_HAILO_RUNTIME_AGENT";

}  // namespace

uint32_t architecture_value(const hailo_device_identity_t& identity) {
    // Copying the bytes avoids loading a value the enumeration may not have; the assertion keeps
    // both sizes equal.
    uint32_t value;
    static_assert(sizeof value == sizeof identity.device_architecture, "32-bit architecture");
    std::memcpy(&value, &identity.device_architecture, sizeof value);
    return value;
}

DeviceProbe probe_device(const std::string& device_id) {
    DeviceProbe probe;
    // The local result owns the device, so each return below closes it.
    auto device = hailort::Device::create(device_id);
    if (!device) {
        probe.status = device.status();
        probe.failed_step = "create";
        return probe;
    }
    auto identity = device.value()->identify();
    if (!identity) {
        probe.status = identity.status();
        probe.failed_step = "identify";
        return probe;
    }
    probe.identity = identity.value();
    return probe;
}

std::string probe_failure_message(const DeviceProbe& probe, const std::string& device_id) {
    return with_status(std::string("Failed to ") + probe.failed_step + " device ID " + device_id,
                       probe.status, ".");
}

std::vector<hailo_device_id_t> matching_devices(const std::vector<std::string>& device_ids,
                                                const std::string& device_type) {
    std::vector<hailo_device_id_t> matching;
    for (const std::string& device_id : device_ids) {
        const DeviceProbe probe = probe_device(device_id);
        // The status is tested first, since a failed probe's identity is all zeros and must not be
        // compared as an architecture.
        if (probe.status != HAILO_SUCCESS ||
            device_type != architecture_name(architecture_value(probe.identity))) {
            continue;
        }
        // Zeroed, and filled with at most one byte less than its size, the id stays terminated for
        // the functions below that read it as a C string.
        hailo_device_id_t id{};
        std::memcpy(id.id, device_id.data(), std::min(device_id.size(), sizeof(id.id) - 1));
        matching.push_back(id);
    }
    return matching;
}

bool holds_one_device(const std::string& device_type) {
    const hailo_arch::Architecture* architecture =
        hailo_arch::architecture_named(device_type.data(), device_type.size());
    // A name missing from the architecture table counts as not limited to one device.
    return architecture != nullptr && architecture->single_device;
}

std::string id_list(const hailo_device_id_t* first, const hailo_device_id_t* last) {
    std::string text;
    for (const hailo_device_id_t* id = first; id != last; ++id) {
        text += text.empty() ? "" : ", ";
        text += id->id;
    }
    return text;
}

// Devices "a" and "b" give "ZM_HAILO_RUNTIME_AGENT/a/b".
std::string group_id_of(const std::vector<hailo_device_id_t>& devices) {
    std::string group = kVDeviceGroupId;
    for (const hailo_device_id_t& id : devices) {
        group += '/';
        group += id.id;
    }
    return group;
}

}  // namespace ZM
