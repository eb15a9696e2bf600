/*
 * Fills a caller's parameter struct with the defaults for a virtual device, once a null check and
 * a lookup of injected faults have passed.
 */
#include "runtime.hpp"

#include <hailo/hailort.h>

// An injected failure leaves the parameters as they were.
extern "C" hailo_status hailo_init_vdevice_params(hailo_vdevice_params_t *params)
{
    if (params == nullptr) {
        return HAILO_INVALID_ARGUMENT;
    }
    using hailort::sim_internal::Operation;
    using hailort::sim_internal::Runtime;
    if (const hailo_status fault = Runtime::instance().runtime_fault(Operation::init_vdevice_params);
        fault != HAILO_SUCCESS) {
        return fault;
    }
    params->device_count = HAILO_DEFAULT_DEVICE_COUNT;
    // Null means that no devices are named, so free ones are chosen up to the count.
    params->device_ids = nullptr;
    params->scheduling_algorithm = HAILO_SCHEDULING_ALGORITHM_ROUND_ROBIN;
    params->group_id = HAILO_DEFAULT_VDEVICE_GROUP_ID;
    params->multi_process_service = false;
    return HAILO_SUCCESS;
}
