// Virtual devices: parameter checks, groups, device claims, fork hooks, loading models.
#include "device_ownership.hpp"
#include "dma_mappings.hpp"
#include "group_registry.hpp"
#include "model_scheduler.hpp"
#include "runtime.hpp"
#include "states.hpp"

#include "hailo_architectures.h"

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

// Makes virtual devices in two layers: a VDeviceCore holds the claimed devices, their engines, the
// scheduler and the service link, and a SimVDevice is one caller's handle on a core. A create runs
// from describe() through check_params() and device_faults() to open_vdevice(), which joins a
// living core of the same group or has new_core() claim devices, group lease and scheduler. The
// group map and the core set rely on group_registry_mutex(), which ~VDeviceCore takes itself, so
// the last reference to a core must be dropped without it held.
struct VDeviceCore;

// Every virtual device of this process, whose registry files a fork child must lock anew; guarded
// by group_registry_mutex().
std::set<VDeviceCore *> &all_cores()
{
    // Allocated and never deleted, so a virtual device destroyed during static destruction still
    // finds the set.
    static auto *const cores = new std::set<VDeviceCore *>();
    return *cores;
}

// One virtual device, which every VDevice::create of its group shares.
// REQUIRES: made with group_registry_mutex() held.
struct VDeviceCore {
    VDeviceCore(std::vector<std::string> ids_, bool on_service, hailo_scheduling_algorithm_t algorithm, std::string group_,
                std::string registry_path_, HeldFile group_lease_, DeviceOwnership devices_,
                std::shared_ptr<ModelScheduler> scheduler_)
        : ids(std::move(ids_)), link(std::make_shared<ServiceLink>(on_service)),
          activation(std::make_shared<ActivationSlot>(algorithm)), group(std::move(group_)),
          registry_path(std::move(registry_path_)), group_lease(std::move(group_lease_)),
          devices(std::move(devices_)), scheduler(std::move(scheduler_))
    {
        // The engines keep the order of ids, which new_core() also uses for the scheduler's switch
        // times: index 1 is the same device in all three.
        for (const auto &id : ids) {
            engines.push_back(Runtime::instance().engine_for(id));
        }
        Runtime::instance().vdevice_alive_changed(+1);
        // Stores the bare address, so the destructor has to erase it before the memory goes away.
        all_cores().insert(this);
    }
    ~VDeviceCore();

    const std::vector<std::string> ids;  // sorted
    const std::shared_ptr<ServiceLink> link;
    const std::shared_ptr<ActivationSlot> activation;
    const std::string group;  // empty for "UNIQUE"
    const std::string registry_path;
    // Filled by take_group() only for a group on the service; other virtual devices keep a
    // default-constructed one.
    HeldFile group_lease;     // across processes, for a group on the service
    DeviceOwnership devices;  // machine-wide
    const std::shared_ptr<ModelScheduler> scheduler;  // null under HAILO_SCHEDULING_ALGORITHM_NONE
    std::vector<std::shared_ptr<DeviceEngine>> engines;
};

// The groups of this process by group id; guarded by group_registry_mutex().
std::map<std::string, std::weak_ptr<VDeviceCore>> &groups()
{
    static auto *const groups = new std::map<std::string, std::weak_ptr<VDeviceCore>>();
    return *groups;
}

// Locks group_registry_mutex(), which is not recursive: dropping the last reference while holding
// it would deadlock.
VDeviceCore::~VDeviceCore()
{
    {
        std::lock_guard<std::mutex> lock(group_registry_mutex());
        if (!group.empty()) {
            // A create may already have put a new virtual device in its place.
            if (const auto it = groups().find(group); it != groups().end() && it->second.expired()) {
                // The weak pointer expired before this destructor got the lock, so a create in
                // between may have stored a living core under the same id. Erasing that entry
                // would let the next create build a second core for the group.
                groups().erase(it);
            }
        }
        all_cores().erase(this);
        // Opens the registry again at the path noted at creation. If that fails, the lease and the
        // devices are still released, with a null registry.
        Registry registry;
        const Registry *open = registry.open(registry_path) == HAILO_SUCCESS ? &registry : nullptr;
        if (group_lease.release(open) && scheduler) {
            open->remove_file(ModelScheduler::file_name(group));  // the group's last process leaves
        }
        devices.release(open);
    }
    Runtime::instance().vdevice_alive_changed(-1);
}

// Each create returns a handle of its own, also when it joins a group. Infer models are counted
// per handle, while devices, scheduler and link belong to the shared core.
class SimVDevice final : public VDevice {
public:
    explicit SimVDevice(std::shared_ptr<VDeviceCore> core) : m_core(std::move(core)) {}

    // An infer model's state keeps a reference to m_models, which would dangle if the handle went
    // first.
    ~SimVDevice() override { m_models.check_none_alive("VDevice", "InferModel"); }

    // Checks go from cheap to specific: the connection, faults set for the path, the file itself,
    // the name, then faults of the chosen model. The first failure is the status returned.
    Expected<std::shared_ptr<InferModel>> create_infer_model(const std::string &hef_path,
                                                             const std::string &name) override
    {
        if (!m_core->link->usable()) {
            return make_unexpected(HAILO_RPC_FAILED);
        }
        // Only the path is known before the file is read, so a fault found for it is returned even
        // when the file could not be loaded.
        ModelDescription path_only;
        path_only.path = hef_path;
        if (const hailo_status fault = Runtime::instance().model_fault(path_only, Operation::create_infer_model);
            fault != HAILO_SUCCESS) {
            return make_unexpected(fault);
        }
        auto file = load_model_file(hef_path);
        if (!file) {
            return make_unexpected(file.status());
        }
        // Without a name, a file of several network groups gives a model that cannot be configured
        // (its streams are the first group's).
        std::shared_ptr<const ModelDescription> model = file.value().front();
        if (!name.empty()) {
            // Names are compared exactly, against network groups only. For a file with group g and
            // network n, asking for g loads it, asking for n gives HAILO_NOT_IMPLEMENTED, and
            // another name gives HAILO_NOT_FOUND.
            const auto named = std::find_if(file.value().begin(), file.value().end(),
                                            [&](const auto &group) { return group->network_group == name; });
            if (named == file.value().end()) {
                // A network inside a group cannot be loaded on its own.
                const bool network = std::any_of(file.value().begin(), file.value().end(),
                                                 [&](const auto &group) { return group->network == name; });
                return make_unexpected(network ? HAILO_NOT_IMPLEMENTED : HAILO_NOT_FOUND);
            }
            model = *named;
        }
        if (const hailo_status fault = model->faults.status(Operation::create_infer_model); fault != HAILO_SUCCESS) {
            return make_unexpected(fault);
        }
        // The refusal is carried along rather than returned here. Two groups and no name: this
        // call succeeds and configure() gets HAILO_INVALID_ARGUMENT; one group, or a name that was
        // found, gives HAILO_SUCCESS.
        const hailo_status configure_refusal =
            name.empty() && file.value().size() > 1 ? HAILO_INVALID_ARGUMENT : HAILO_SUCCESS;
        // The model shares ownership of the engines, link, scheduler and activation slot, but
        // holds only a reference to m_models.
        return Access::infer_model(std::make_unique<InferModelState>(m_models, std::move(model), m_core->engines,
                                                                     m_core->link, configure_refusal,
                                                                     m_core->scheduler, m_core->activation));
    }

    // The link belongs to the core, so a call on one handle prepares the connection for the other
    // handles of its group too.
    hailo_status before_fork() override
    {
        m_core->link->before_fork();
        return HAILO_SUCCESS;
    }

    // Clears the mark of before_fork(). Left set, it would be copied into the child of a later,
    // unprepared fork, which would then wrongly restore its connection.
    hailo_status after_fork_in_parent() override
    {
        m_core->link->after_fork_in_parent();
        return HAILO_SUCCESS;
    }

    // Example: the link was made at epoch 0 and the child is at epoch 1. After before_fork(), the
    // first call uses up the mark and moves the link to 1; a second handle finds 1 equal to 1 and
    // succeeds as well. Without the mark the result is HAILO_RPC_FAILED.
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
    // A member of the handle, not of the core, so handles joined in one group each have their own
    // object.
    DmaMappings m_mappings;
};

// Copies the request for the creation record before check_params() has seen it, so it must itself
// cope with null device_ids and a null group_id.
hailort_sim::VDeviceCreation describe(const hailo_vdevice_params_t &params)
{
    hailort_sim::VDeviceCreation creation;
    creation.device_count = params.device_count;
    if (params.device_ids != nullptr) {
        for (uint32_t i = 0; i < params.device_count; ++i) {
            const char *id = params.device_ids[i].id;
            // The bounded length keeps the read inside the id's array when the caller left out the
            // terminator.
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

// On some architectures a virtual device holds exactly one device.
bool is_single_device_architecture(hailo_device_architecture_t architecture)
{
    // An architecture without an entry counts as one that can share a virtual device.
    const hailo_arch::Architecture *entry = hailo_arch::architecture_of(static_cast<unsigned int>(architecture));
    return entry != nullptr && entry->single_device;
}

// More than one device where one of them holds a virtual device alone: HAILO_INVALID_OPERATION.
hailo_status check_device_set(const std::vector<std::string> &ids, const Inventory &inventory)
{
    // One device alone passes whatever its architecture; the limit matters from two devices on.
    if (ids.size() > 1) {
        for (const auto &id : ids) {
            // The result of find() is used unchecked, so ids must come from this same inventory,
            // as check_params() and take_devices() see to.
            if (is_single_device_architecture(inventory.find(id)->identity.device_architecture)) {
                return HAILO_INVALID_OPERATION;
            }
        }
    }
    return HAILO_SUCCESS;
}

// Returns the first fault in the order of ids. An empty list succeeds, which is why take_devices()
// calls this again once it has chosen devices.
hailo_status device_faults(const std::vector<std::string> &ids, const Inventory &inventory)
{
    for (const auto &id : ids) {
        const hailo_status fault = Runtime::instance().device_fault(*inventory.find(id), Operation::create_vdevice);
        if (fault != HAILO_SUCCESS) {
            return fault;
        }
    }
    return HAILO_SUCCESS;
}

// Gives the caller's identifiers as the inventory has them (they compare ignoring case); without
// a list (device_ids null) none: the devices are chosen when the virtual device is made.
hailo_status check_params(const hailo_vdevice_params_t &params, const Inventory &inventory,
                          std::vector<std::string> &ids)
{
    // The null check protects open_vdevice(), which compares group_id as a string. Refusing a
    // count of 0 means a given list always yields at least one id, so empty ids can stand for "no
    // list" from here on.
    if (params.device_count == 0 || params.group_id == nullptr) {
        return HAILO_INVALID_ARGUMENT;
    }
    ids.clear();
    if (params.device_ids != nullptr) {
        std::set<std::string> seen;
        for (uint32_t i = 0; i < params.device_count; ++i) {
            const char *id = params.device_ids[i].id;
            const size_t length = strnlen(id, HAILO_MAX_DEVICE_ID_LENGTH);
            // A length equal to the maximum means no terminator was found, and such an id is
            // refused without a lookup.
            const DeviceRecord *device =
                length == HAILO_MAX_DEVICE_ID_LENGTH ? nullptr : inventory.find(std::string(id, length));
            // Duplicates are found by the inventory's spelling, so one device named twice in
            // different letter case is refused too.
            if (device == nullptr || !seen.insert(device->id).second) {
                return HAILO_INVALID_ARGUMENT;
            }
            ids.push_back(device->id);
        }
        if (const hailo_status status = check_device_set(ids, inventory); status != HAILO_SUCCESS) {
            return status;
        }
    }
    if (params.multi_process_service && params.scheduling_algorithm == HAILO_SCHEDULING_ALGORITHM_NONE) {
        return HAILO_INVALID_ARGUMENT;
    }
    return HAILO_SUCCESS;
}

// Takes the devices of a new virtual device: the ones given, or (ids empty) the first free ones in
// scan order, which then pass the checks that given ones pass before.
// REQUIRES: `registry` open; group_registry_mutex() held.
hailo_status take_devices(const Registry &registry, const Inventory &inventory, uint32_t count,
                          const std::string &owner, std::vector<std::string> &ids, DeviceOwnership &devices)
{
    // Given ids were checked before this call, in check_params() and device_faults(), so they are
    // only claimed here.
    if (!ids.empty()) {
        return devices.take(registry, ids, owner);
    }
    std::vector<std::string> scan_order;
    for (const auto &device : inventory.devices) {
        scan_order.push_back(device.id);
    }
    // Fills ids with the devices it claimed; callers read their choice from there.
    if (const hailo_status status = devices.take_free(registry, scan_order, count, owner, ids);
        status != HAILO_SUCCESS) {
        return status;
    }
    // These checks can only run after the claim, since the ids were unknown until then. A device
    // that fails them is not swapped for another free one: the whole creation fails.
    hailo_status status = check_device_set(ids, inventory);
    if (status == HAILO_SUCCESS) {
        status = device_faults(ids, inventory);
    }
    if (status != HAILO_SUCCESS) {
        // Gives the claim back, so a failed creation does not keep the devices from others.
        devices.release(&registry);
    }
    return status;
}

// The virtual device's scheduler, none under HAILO_SCHEDULING_ALGORITHM_NONE: a group on the
// service shares the one in the registry, which its first process makes anew.
// REQUIRES: `registry` open; group_registry_mutex() held; `ids` in the virtual device's order.
Expected<std::shared_ptr<ModelScheduler>> open_scheduler(const hailo_vdevice_params_t &params, const Registry &registry,
                                                         const Inventory &inventory,
                                                         const std::vector<std::string> &ids,
                                                         const std::string &service_group, bool joined)
{
    if (params.scheduling_algorithm == HAILO_SCHEDULING_ALGORITHM_NONE) {
        // A success holding a null pointer. The caller's test of the Expected tells failure from
        // success, not whether a scheduler exists.
        return std::shared_ptr<ModelScheduler>();
    }
    // One switch time per device, in the order of ids, so the schedule's device indexes match the
    // core's engines.
    std::vector<int64_t> switch_times_ns;
    for (const auto &id : ids) {
        switch_times_ns.push_back(std::chrono::nanoseconds(inventory.find(id)->switch_time).count());
    }
    if (service_group.empty()) {
        return ModelScheduler::create_private(switch_times_ns);
    }
    // The value of joined comes from take_group(), so the group must be taken before this call.
    return ModelScheduler::open_shared(registry, service_group, /*fresh=*/!joined, switch_times_ns);
}

// REQUIRES: group_registry_mutex() is held.
Expected<std::shared_ptr<VDeviceCore>> new_core(const hailo_vdevice_params_t &params, const Inventory &inventory,
                                                std::vector<std::string> ids, const std::string &group, bool &joined)
{
    const bool on_service = params.multi_process_service;
    // A named group off the service is shared within this process only: it takes no lease, claims
    // its devices as a unique owner and gets a private scheduler.
    const bool service_group = on_service && !group.empty();
    Registry registry;
    if (const hailo_status status = registry.open(); status != HAILO_SUCCESS) {
        return make_unexpected(status);
    }
    const std::string owner =
        service_group ? DeviceOwnership::service_group_owner(group) : DeviceOwnership::unique_owner();
    HeldFile group_lease;
    DeviceOwnership devices;
    // A group's device set is compared before its devices are taken, unless they are to be chosen.
    const bool choose = ids.empty();
    // The order differs so that given ids of the wrong set fail on the group before any device is
    // claimed. Chosen ids are only known after the claim, so that path has devices to give back if
    // take_group() fails.
    if (choose) {
        if (const hailo_status status = take_devices(registry, inventory, params.device_count, owner, ids, devices);
            status != HAILO_SUCCESS) {
            return make_unexpected(status);
        }
    }
    // Chosen ids arrive in scan order. Sorting gives take_group() and later comparisons one order:
    // b, a becomes a, b.
    std::sort(ids.begin(), ids.end());
    if (service_group) {
        // Sets joined when another process already holds the group; open_scheduler() depends on
        // it.
        if (const hailo_status status = take_group(registry, group, ids, group_lease, joined); status != HAILO_SUCCESS) {
            devices.release(&registry);
            return make_unexpected(status);
        }
    }
    if (!choose) {
        if (const hailo_status status = take_devices(registry, inventory, params.device_count, owner, ids, devices);
            status != HAILO_SUCCESS) {
            // The lease was taken just before and would otherwise mark this process as a member of
            // a group it failed to enter.
            group_lease.release(&registry);
            return make_unexpected(status);
        }
    }
    auto scheduler = open_scheduler(params, registry, inventory, ids, service_group ? group : std::string(), joined);
    if (!scheduler) {
        group_lease.release(&registry);
        devices.release(&registry);
        return make_unexpected(scheduler.status());
    }
    // The lease and the devices move into the core, whose destructor releases them from now on.
    // The registry's path goes along so that it opens the same registry.
    return std::make_shared<VDeviceCore>(ids, on_service, params.scheduling_algorithm, group, registry.path(),
                                         std::move(group_lease), std::move(devices), scheduler.release());
}

// Within a process a group shares one virtual device whether or not it is on the service; across
// processes only through the service.
Expected<std::unique_ptr<VDevice>> open_vdevice(const hailo_vdevice_params_t &params, const Inventory &inventory,
                                                std::vector<std::string> ids, bool &joined)
{
    // A core keeps its ids sorted, so a caller listing b, a matches a group made with a, b.
    std::sort(ids.begin(), ids.end());
    const bool on_service = params.multi_process_service;
    // The unique id becomes an empty string, which is never looked up or stored in groups(), so
    // such a create always makes a new core.
    const std::string group =
        std::strcmp(params.group_id, HAILO_UNIQUE_VDEVICE_GROUP_ID) == 0 ? std::string() : params.group_id;
    std::shared_ptr<VDeviceCore> existing;  // released after the lock: it may be the last owner
    // Held until the new core is in the map. Otherwise two threads creating the same group could
    // both miss it and build one each.
    std::lock_guard<std::mutex> lock(group_registry_mutex());
    if (!group.empty()) {
        // Looking up an absent group adds an empty weak pointer, which locks to null just like
        // that of a core already gone.
        existing = groups()[group].lock();
        if (existing) {
            // Without a list, the group's devices serve when their count is the one asked for.
            const bool same_devices = ids.empty() ? existing->ids.size() == params.device_count : existing->ids == ids;
            // For a group holding a and b, no list with a count of 2 joins; a count of 1, or a
            // list of only a, is refused. The joining handle uses the core's scheduler, not one
            // made from its own parameters.
            if (!same_devices || existing->link->on_service() != on_service) {
                return make_unexpected(HAILO_INVALID_OPERATION);
            }
            joined = true;
            return std::unique_ptr<VDevice>(new SimVDevice(std::move(existing)));
        }
    }
    auto core = new_core(params, inventory, std::move(ids), group, joined);
    if (!core) {
        return make_unexpected(core.status());
    }
    if (!group.empty()) {
        // The map holds a weak pointer, so the handles alone decide how long the core lives.
        groups()[group] = core.value();
    }
    return std::unique_ptr<VDevice>(new SimVDevice(core.release()));
}

// The order of the steps decides which status a caller sees when several things are wrong:
// inventory, runtime fault, parameters, service, device faults, then opening.
Expected<std::unique_ptr<VDevice>> create_vdevice(const hailo_vdevice_params_t &params, bool &joined)
{
    Runtime &runtime = Runtime::instance();
    // One view serves the whole creation, so ids found by check_params() are still found by the
    // later unchecked lookups.
    const auto view = runtime.inventory();
    if (view.status != HAILO_SUCCESS) {
        return make_unexpected(view.status);
    }
    if (const hailo_status fault = runtime.runtime_fault(Operation::create_vdevice); fault != HAILO_SUCCESS) {
        return make_unexpected(fault);
    }
    std::vector<std::string> ids;
    if (const hailo_status status = check_params(params, *view.inventory, ids); status != HAILO_SUCCESS) {
        return make_unexpected(status);
    }
    if (params.multi_process_service) {
        if (const hailo_status status = runtime.service_status(); status != HAILO_SUCCESS) {
            return make_unexpected(status);
        }
    }
    if (const hailo_status fault = device_faults(ids, *view.inventory); fault != HAILO_SUCCESS) {
        return make_unexpected(fault);
    }
    auto vdevice = open_vdevice(params, *view.inventory, std::move(ids), joined);
    // An unknown scheduling algorithm is found only once the devices are open.
    if (vdevice && params.scheduling_algorithm != HAILO_SCHEDULING_ALGORITHM_NONE &&
        params.scheduling_algorithm != HAILO_SCHEDULING_ALGORITHM_ROUND_ROBIN) {
        // Returning drops the handle just made; if no other handle shares its core, the devices
        // are released again.
        joined = false;
        return make_unexpected(HAILO_INVALID_ARGUMENT);
    }
    return vdevice;
}

}  // namespace

// Walks all_cores() without locking, so the caller must make sure that no other thread was
// changing the set at the moment of the fork.
void reopen_group_leases_in_child() noexcept
{
    for (VDeviceCore *core : all_cores()) {
        core->group_lease.reopen_in_child();
        core->devices.reopen_in_child();
    }
}

}  // namespace sim_internal

VDevice::~VDevice() = default;

Expected<std::unique_ptr<VDevice>> VDevice::create(const hailo_vdevice_params_t &params)
{
    // Taken from the parameters first, so that a refused request is recorded too, with its status.
    hailort_sim::VDeviceCreation creation = sim_internal::describe(params);
    auto vdevice = sim_internal::create_vdevice(params, creation.joined_group);
    creation.status = vdevice.status();
    if (!vdevice) {
        // The flag may be set although the creation failed, for instance when take_group() joined
        // a group and opening the scheduler then failed.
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
    // The parameters point into this vector, so it has to live until create(params) returns.
    std::vector<hailo_device_id_t> ids(device_ids.size());
    for (size_t i = 0; i < device_ids.size(); ++i) {
        // The longest id accepted is one character below the maximum, which leaves room for the
        // terminator copied below. A refusal here comes before create(params), so it is not
        // recorded as a creation.
        if (device_ids[i].size() >= HAILO_MAX_DEVICE_ID_LENGTH) {
            return make_unexpected(HAILO_INVALID_ARGUMENT);
        }
        std::memcpy(ids[i].id, device_ids[i].c_str(), device_ids[i].size() + 1);
    }
    hailo_vdevice_params_t params;
    if (const hailo_status status = hailo_init_vdevice_params(&params); status != HAILO_SUCCESS) {
        return make_unexpected(status);
    }
    // An empty list gives a count of 0, which check_params() refuses; it does not mean "choose
    // devices for me".
    params.device_count = static_cast<uint32_t>(device_ids.size());
    params.device_ids = ids.data();
    return create(params);
}

}  // namespace hailort
