// Virtual devices: parameter checks, device claims, loading models.
#include "runtime.hpp"
#include "states.hpp"

#include <hailo/vdevice.hpp>

#include <cstring>
#include <set>

namespace hailort {

using sim_internal::Operation;
using sim_internal::Runtime;

namespace sim_internal {
namespace {

class SimVDevice final : public VDevice {
public:
    SimVDevice(std::vector<std::string> ids, bool exclusive)
        : m_ids(std::move(ids)), m_exclusive(exclusive)
    {
        for (const auto &id : m_ids) {
            m_engines.push_back(Runtime::instance().engine_for(id));
        }
    }

    ~SimVDevice() override
    {
        m_models.check_none_alive("VDevice", "InferModel");
        Runtime::instance().release_devices(m_ids, m_exclusive);
    }

    Expected<std::shared_ptr<InferModel>> create_infer_model(const std::string &hef_path,
                                                             const std::string &name) override
    {
        ModelDescription path_only;
        path_only.path = hef_path;
        if (const hailo_status fault = Runtime::instance().model_fault(path_only, Operation::create_infer_model);
            fault != HAILO_SUCCESS) {
            return make_unexpected(fault);
        }
        auto model = load_model_description(hef_path);
        if (!model) {
            return make_unexpected(model.status());
        }
        if (const hailo_status fault = model.value()->faults.status(Operation::create_infer_model);
            fault != HAILO_SUCCESS) {
            return make_unexpected(fault);
        }
        if (!name.empty() && name != model.value()->network_group) {
            return make_unexpected(HAILO_NOT_FOUND);
        }
        return Access::infer_model(std::make_unique<InferModelState>(m_models, model.release(), m_engines));
    }

private:
    const std::vector<std::string> m_ids;
    const bool m_exclusive;
    std::vector<std::shared_ptr<DeviceEngine>> m_engines;
    ChildCount m_models;
};

hailort_sim::VDeviceCreation describe(const hailo_vdevice_params_t &params)
{
    hailort_sim::VDeviceCreation creation;
    creation.device_count = params.device_count;
    if (params.device_ids != nullptr) {
        for (uint32_t i = 0; i < params.device_count; ++i) {
            const char *id = params.device_ids[i].id;
            creation.device_ids.emplace_back(id, strnlen(id, HAILO_MAX_DEVICE_ID_LENGTH));
        }
    }
    if (params.group_id != nullptr) {
        creation.group_id = params.group_id;
    }
    creation.multi_process_service = params.multi_process_service;
    creation.scheduling_algorithm = params.scheduling_algorithm;
    return creation;
}

hailo_status check_params(const hailo_vdevice_params_t &params, const Inventory &inventory)
{
    if (params.device_count == 0 || params.device_ids == nullptr || params.group_id == nullptr) {
        return HAILO_INVALID_ARGUMENT;
    }
    std::set<std::string> seen;
    for (uint32_t i = 0; i < params.device_count; ++i) {
        const char *id = params.device_ids[i].id;
        const size_t length = strnlen(id, HAILO_MAX_DEVICE_ID_LENGTH);
        if (length == HAILO_MAX_DEVICE_ID_LENGTH || !seen.emplace(id, length).second) {
            return HAILO_INVALID_ARGUMENT;
        }
    }
    for (const auto &id : seen) {
        if (inventory.find(id) == nullptr) {
            return HAILO_NOT_FOUND;
        }
    }
    if (params.multi_process_service && params.scheduling_algorithm == HAILO_SCHEDULING_ALGORITHM_NONE) {
        return HAILO_INVALID_ARGUMENT;
    }
    return HAILO_SUCCESS;
}

Expected<std::unique_ptr<VDevice>> create_vdevice(const hailo_vdevice_params_t &params,
                                                  const std::vector<std::string> &ids)
{
    Runtime &runtime = Runtime::instance();
    const auto view = runtime.inventory();
    if (view.status != HAILO_SUCCESS) {
        return make_unexpected(view.status);
    }
    if (const hailo_status fault = runtime.runtime_fault(Operation::create_vdevice); fault != HAILO_SUCCESS) {
        return make_unexpected(fault);
    }
    if (const hailo_status status = check_params(params, *view.inventory); status != HAILO_SUCCESS) {
        return make_unexpected(status);
    }
    if (params.multi_process_service && !runtime.service_running()) {
        return make_unexpected(HAILO_RPC_FAILED);
    }
    for (const auto &id : ids) {
        const hailo_status fault = runtime.device_fault(*view.inventory->find(id), Operation::create_vdevice);
        if (fault != HAILO_SUCCESS) {
            return make_unexpected(fault);
        }
    }
    const bool exclusive = !params.multi_process_service;
    if (const hailo_status status = runtime.claim_devices(ids, exclusive); status != HAILO_SUCCESS) {
        return make_unexpected(status);
    }
    return std::unique_ptr<VDevice>(new SimVDevice(ids, exclusive));
}

}  // namespace
}  // namespace sim_internal

VDevice::~VDevice() = default;

Expected<std::unique_ptr<VDevice>> VDevice::create(const hailo_vdevice_params_t &params)
{
    hailort_sim::VDeviceCreation creation = sim_internal::describe(params);
    auto vdevice = sim_internal::create_vdevice(params, creation.device_ids);
    creation.status = vdevice.status();
    Runtime::instance().record_vdevice_creation(std::move(creation));
    return vdevice;
}

}  // namespace hailort
