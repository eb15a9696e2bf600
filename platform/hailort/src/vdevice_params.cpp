#include <hailo/hailort.h>

extern "C" hailo_status hailo_init_vdevice_params(hailo_vdevice_params_t *params)
{
    if (params == nullptr) {
        return HAILO_INVALID_ARGUMENT;
    }
    params->device_count = HAILO_DEFAULT_DEVICE_COUNT;
    params->device_ids = nullptr;
    params->scheduling_algorithm = HAILO_SCHEDULING_ALGORITHM_ROUND_ROBIN;
    params->group_id = HAILO_DEFAULT_VDEVICE_GROUP_ID;
    params->multi_process_service = false;
    return HAILO_SUCCESS;
}
