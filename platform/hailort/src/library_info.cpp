// The C part's queries: the library's version, status names and the device scan.
#include "status_names.hpp"

#include <hailo/device.hpp>
#include <hailo/hailort.h>

#include <cstring>

extern "C" hailo_status hailo_get_library_version(hailo_version_t *version)
{
    if (version == nullptr) {
        return HAILO_INVALID_ARGUMENT;
    }
    *version = hailo_version_t{4, 19, 0};
    return HAILO_SUCCESS;
}

extern "C" const char *hailo_get_status_message(hailo_status status)
{
    if (status < HAILO_SUCCESS || status >= HAILO_STATUS_COUNT) {
        return nullptr;
    }
    return hailort::sim_internal::status_name(status);
}

extern "C" hailo_status hailo_scan_devices(hailo_scan_devices_params_t *params, hailo_device_id_t *device_ids,
                                           size_t *device_ids_length)
{
    if (params != nullptr || device_ids_length == nullptr) {
        return HAILO_INVALID_ARGUMENT;
    }
    auto ids = hailort::Device::scan();
    if (!ids) {
        return ids.status();
    }
    const size_t capacity = *device_ids_length;
    *device_ids_length = ids.value().size();
    if (ids.value().size() > capacity) {
        return HAILO_INSUFFICIENT_BUFFER;
    }
    if (device_ids == nullptr && !ids.value().empty()) {
        return HAILO_INVALID_ARGUMENT;
    }
    for (size_t i = 0; i < ids.value().size(); ++i) {
        const std::string &id = ids.value()[i];
        // An identifier of the inventory may be longer than the field holds.
        if (id.size() >= HAILO_MAX_DEVICE_ID_LENGTH) {
            return HAILO_INTERNAL_FAILURE;
        }
        std::memset(device_ids[i].id, 0, HAILO_MAX_DEVICE_ID_LENGTH);
        std::memcpy(device_ids[i].id, id.data(), id.size());
    }
    return HAILO_SUCCESS;
}
