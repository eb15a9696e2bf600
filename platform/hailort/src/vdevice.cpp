// Virtual devices: parameter checks, groups, device claims, fork hooks, loading models.
#include "dma_mappings.hpp"
#include "group_registry.hpp"
#include "runtime.hpp"
#include "states.hpp"

#include <hailo/vdevice.hpp>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace hailort {

using sim_internal::Operation;
using sim_internal::Runtime;

namespace sim_internal {
namespace {

// One virtual device, which every VDevice::create of its group shares.
struct VDeviceCore {
    VDeviceCore(std::vector<std::string> ids_, bool on_service, std::string group_, GroupLease lease_)
        : ids(std::move(ids_)), link(std::make_shared<ServiceLink>(on_service)), group(std::move(group_)),
          lease(std::move(lease_))
    {
        for (const auto &id : ids) {
            engines.push_back(Runtime::instance().engine_for(id));
        }
        Runtime::instance().vdevice_alive_changed(+1);
    }
    ~VDeviceCore();

    const std::vector<std::string> ids;  // sorted
    const std::shared_ptr<ServiceLink> link;
    const std::string group;  // empty for "UNIQUE"
    GroupLease lease;         // across processes, for a group on the service
    std::vector<std::shared_ptr<DeviceEngine>> engines;
};

// The groups of this process by group id; guarded by group_registry_mutex().
std::map<std::string, std::weak_ptr<VDeviceCore>> &groups()
{
    static auto *const groups = new std::map<std::string, std::weak_ptr<VDeviceCore>>();
    return *groups;
}

VDeviceCore::~VDeviceCore()
{
    {
        std::lock_guard<std::mutex> lock(group_registry_mutex());
        if (!group.empty()) {
            // A create may already have put a new virtual device in its place.
            if (const auto it = groups().find(group); it != groups().end() && it->second.expired()) {
                groups().erase(it);
            }
        }
        lease.release();
    }
    Runtime::instance().release_devices(ids, !link->on_service());
    Runtime::instance().vdevice_alive_changed(-1);
}

class SimVDevice final : public VDevice {
public:
    explicit SimVDevice(std::shared_ptr<VDeviceCore> core) : m_core(std::move(core)) {}

    ~SimVDevice() override { m_models.check_none_alive("VDevice", "InferModel"); }

    Expected<std::shared_ptr<InferModel>> create_infer_model(const std::string &hef_path,
                                                             const std::string &name) override
    {
        if (!m_core->link->usable()) {
            return make_unexpected(HAILO_RPC_FAILED);
        }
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
        return Access::infer_model(
            std::make_unique<InferModelState>(m_models, model.release(), m_core->engines, m_core->link));
    }

    hailo_status before_fork() override
    {
        m_core->link->before_fork();
        return HAILO_SUCCESS;
    }

    hailo_status after_fork_in_parent() override
    {
        m_core->link->after_fork_in_parent();
        return HAILO_SUCCESS;
    }

    hailo_status after_fork_in_child() override
    {
        return m_core->link->after_fork_in_child() ? HAILO_SUCCESS : HAILO_RPC_FAILED;
    }

    hailo_status dma_map(void *address, size_t size, hailo_dma_buffer_direction_t direction) override
    {
        return m_mappings.map(address, size, direction);
    }

    hailo_status dma_unmap(void *address, size_t size, hailo_dma_buffer_direction_t direction) override
    {
        return m_mappings.unmap(address, size, direction);
    }

private:
    const std::shared_ptr<VDeviceCore> m_core;
    ChildCount m_models;
    DmaMappings m_mappings;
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

// On these architectures a virtual device holds exactly one device.
bool is_single_device_architecture(hailo_device_architecture_t architecture)
{
    return architecture == HAILO_ARCH_HAILO8L || architecture == HAILO_ARCH_HAILO15M ||
           architecture == HAILO_ARCH_HAILO10H;
}

// The devices a creation asks for: the given identifiers, or with none given the first
// device_count devices of the scan (HAILO_OUT_OF_PHYSICAL_DEVICES when there are fewer).
Expected<std::vector<std::string>> requested_ids(const hailo_vdevice_params_t &params, const Inventory &inventory)
{
    std::vector<std::string> ids;
    if (params.device_ids != nullptr) {
        for (uint32_t i = 0; i < params.device_count; ++i) {
            const char *id = params.device_ids[i].id;
            const size_t length = strnlen(id, HAILO_MAX_DEVICE_ID_LENGTH);
            if (length == HAILO_MAX_DEVICE_ID_LENGTH) {
                return make_unexpected(HAILO_INVALID_ARGUMENT);
            }
            ids.emplace_back(id, length);
        }
        return ids;
    }
    if (inventory.devices.size() < params.device_count) {
        return make_unexpected(HAILO_OUT_OF_PHYSICAL_DEVICES);
    }
    for (uint32_t i = 0; i < params.device_count; ++i) {
        ids.push_back(inventory.devices[i].id);
    }
    return ids;
}

hailo_status check_params(const hailo_vdevice_params_t &params, const std::vector<std::string> &ids,
                          const Inventory &inventory)
{
    if (params.device_count == 0 || params.group_id == nullptr) {
        return HAILO_INVALID_ARGUMENT;
    }
    std::set<std::string> seen;
    for (const auto &id : ids) {
        if (!seen.insert(id).second) {
            return HAILO_INVALID_ARGUMENT;
        }
    }
    for (const auto &id : seen) {
        if (inventory.find(id) == nullptr) {
            return HAILO_INVALID_ARGUMENT;
        }
    }
    if (params.device_count > 1) {
        for (const auto &id : seen) {
            if (is_single_device_architecture(inventory.find(id)->identity.device_architecture)) {
                return HAILO_INVALID_OPERATION;
            }
        }
    }
    if (params.multi_process_service && params.scheduling_algorithm == HAILO_SCHEDULING_ALGORITHM_NONE) {
        return HAILO_INVALID_ARGUMENT;
    }
    return HAILO_SUCCESS;
}

// REQUIRES: group_registry_mutex() is held; ids sorted.
Expected<std::shared_ptr<VDeviceCore>> new_core(const std::vector<std::string> &ids, bool on_service,
                                                const std::string &group, bool &joined)
{
    Runtime &runtime = Runtime::instance();
    if (const hailo_status status = runtime.claim_devices(ids, !on_service); status != HAILO_SUCCESS) {
        return make_unexpected(status);
    }
    GroupLease lease;
    if (on_service && !group.empty()) {
        if (const hailo_status status = GroupLease::acquire(group, ids, lease, joined); status != HAILO_SUCCESS) {
            runtime.release_devices(ids, !on_service);
            return make_unexpected(status);
        }
    }
    return std::make_shared<VDeviceCore>(ids, on_service, group, std::move(lease));
}

// Within a process a group shares one virtual device whether or not it is on the service; across
// processes only through the service.
Expected<std::unique_ptr<VDevice>> open_vdevice(const hailo_vdevice_params_t &params, std::vector<std::string> ids,
                                                bool &joined)
{
    std::sort(ids.begin(), ids.end());
    const bool on_service = params.multi_process_service;
    const std::string group =
        std::strcmp(params.group_id, HAILO_UNIQUE_VDEVICE_GROUP_ID) == 0 ? std::string() : params.group_id;
    std::shared_ptr<VDeviceCore> existing;  // released after the lock: it may be the last owner
    std::lock_guard<std::mutex> lock(group_registry_mutex());
    if (!group.empty()) {
        existing = groups()[group].lock();
        if (existing) {
            if (existing->ids != ids || existing->link->on_service() != on_service) {
                return make_unexpected(HAILO_INVALID_OPERATION);
            }
            joined = true;
            return std::unique_ptr<VDevice>(new SimVDevice(std::move(existing)));
        }
    }
    auto core = new_core(ids, on_service, group, joined);
    if (!core) {
        return make_unexpected(core.status());
    }
    if (!group.empty()) {
        groups()[group] = core.value();
    }
    return std::unique_ptr<VDevice>(new SimVDevice(core.release()));
}

Expected<std::unique_ptr<VDevice>> create_vdevice(const hailo_vdevice_params_t &params, bool &joined)
{
    Runtime &runtime = Runtime::instance();
    const auto view = runtime.inventory();
    if (view.status != HAILO_SUCCESS) {
        return make_unexpected(view.status);
    }
    if (const hailo_status fault = runtime.runtime_fault(Operation::create_vdevice); fault != HAILO_SUCCESS) {
        return make_unexpected(fault);
    }
    if (params.device_count == 0) {
        return make_unexpected(HAILO_INVALID_ARGUMENT);
    }
    auto requested = requested_ids(params, *view.inventory);
    if (!requested) {
        return make_unexpected(requested.status());
    }
    const std::vector<std::string> &ids = requested.value();
    if (const hailo_status status = check_params(params, ids, *view.inventory); status != HAILO_SUCCESS) {
        return make_unexpected(status);
    }
    if (params.multi_process_service) {
        if (const hailo_status status = runtime.service_status(); status != HAILO_SUCCESS) {
            return make_unexpected(status);
        }
    }
    for (const auto &id : ids) {
        const hailo_status fault = runtime.device_fault(*view.inventory->find(id), Operation::create_vdevice);
        if (fault != HAILO_SUCCESS) {
            return make_unexpected(fault);
        }
    }
    return open_vdevice(params, ids, joined);
}

}  // namespace

void reopen_group_leases_in_child() noexcept
{
    for (auto &entry : groups()) {
        if (auto core = entry.second.lock()) {
            core->lease.reopen_in_child();
        }
    }
}

}  // namespace sim_internal

VDevice::~VDevice() = default;

Expected<std::unique_ptr<VDevice>> VDevice::create(const hailo_vdevice_params_t &params)
{
    hailort_sim::VDeviceCreation creation = sim_internal::describe(params);
    auto vdevice = sim_internal::create_vdevice(params, creation.joined_group);
    creation.status = vdevice.status();
    if (!vdevice) {
        creation.joined_group = false;
    }
    Runtime::instance().record_vdevice_creation(std::move(creation));
    return vdevice;
}

Expected<std::unique_ptr<VDevice>> VDevice::create()
{
    hailo_vdevice_params_t params;
    if (const hailo_status status = hailo_init_vdevice_params(&params); status != HAILO_SUCCESS) {
        return make_unexpected(status);
    }
    return create(params);
}

Expected<std::unique_ptr<VDevice>> VDevice::create(const std::vector<std::string> &device_ids)
{
    std::vector<hailo_device_id_t> ids(device_ids.size());
    for (size_t i = 0; i < device_ids.size(); ++i) {
        if (device_ids[i].size() >= HAILO_MAX_DEVICE_ID_LENGTH) {
            return make_unexpected(HAILO_INVALID_ARGUMENT);
        }
        std::memcpy(ids[i].id, device_ids[i].c_str(), device_ids[i].size() + 1);
    }
    hailo_vdevice_params_t params;
    if (const hailo_status status = hailo_init_vdevice_params(&params); status != HAILO_SUCCESS) {
        return make_unexpected(status);
    }
    params.device_count = static_cast<uint32_t>(device_ids.size());
    params.device_ids = ids.data();
    return create(params);
}

}  // namespace hailort
