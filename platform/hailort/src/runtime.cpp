/*
 * Keeps the process-wide inventory, faults, device engines and counts behind one instance. A fault
 * query goes from the widest scope to the narrowest, from the control interface and the inventory
 * down to the device or model, and the first status other than HAILO_SUCCESS wins. One mutex
 * guards the tables, and methods ending in _locked need it held by the caller. The frame path
 * mostly avoids it: model_fault locks only while m_dynamic_faults is set, and the frame counts are
 * relaxed atomics that observe() collects.
 */
#include "runtime.hpp"

#include "device_engine.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace hailort::sim_internal {

namespace {

constexpr const char *config_variable = "HAILORT_SIM_CONFIG";
// Two statuses, so that a caller can tell a file that cannot be read from one that does not parse.
constexpr hailo_status unreadable_inventory = HAILO_OPEN_FILE_FAILURE;
constexpr hailo_status malformed_inventory = HAILO_INVALID_ARGUMENT;

// An empty file counts as read; whether empty text is an inventory is left to the parser.
bool read_whole_file(const std::string &path, std::string &text)
{
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

}  // namespace

Runtime &Runtime::instance()
{
    // Never destroyed: engine threads and objects a program leaks may still use it during exit.
    static Runtime *const runtime = new Runtime();
    return *runtime;
}

Runtime::InventoryView Runtime::inventory()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return inventory_locked();
}

// Returns a copy of the view, whose shared pointer keeps that inventory alive for the caller after
// a later replace_inventory or reset.
Runtime::InventoryView Runtime::inventory_locked()
{
    if (m_inventory_loaded) {
        return m_inventory;
    }
    // Set before the attempt, so a failed load is remembered as well: later calls return the same
    // status without reading the file or printing again, until reset or replace_inventory.
    m_inventory_loaded = true;
    const char *path = std::getenv(config_variable);
    if (path == nullptr || *path == '\0') {
        m_inventory = {default_inventory(), HAILO_SUCCESS};
    } else {
        std::string text;
        if (!read_whole_file(path, text)) {
            std::fprintf(stderr, "hailort: cannot read the device inventory %s (named by %s): %s\n", path,
                         config_variable, std::strerror(errno));
            m_inventory = {nullptr, unreadable_inventory};
        } else {
            try {
                m_inventory = {parse_inventory(text), HAILO_SUCCESS};
            } catch (const std::exception &error) {
                std::fprintf(stderr, "hailort: the device inventory %s (named by %s) is malformed: %s\n", path,
                             config_variable, error.what());
                m_inventory = {nullptr, malformed_inventory};
            }
        }
    }
    // Also needed after a failed load, where the null inventory adds no faults and only those of
    // the control interface count.
    update_dynamic_faults_locked();
    return m_inventory;
}

hailo_status Runtime::replace_inventory(const std::string &text, const std::string &origin, std::string *error)
{
    std::shared_ptr<const Inventory> inventory;
    try {
        // Parsed before the lock is taken and before any member changes, so malformed text leaves
        // the inventory in use as it was and other threads do not wait for the parser.
        inventory = parse_inventory(text);
    } catch (const std::exception &failure) {
        if (error != nullptr) {
            *error = origin + " is malformed: " + failure.what();
        }
        return malformed_inventory;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Keeps a later first use from loading the configured file over this inventory.
    m_inventory_loaded = true;
    m_inventory = {std::move(inventory), HAILO_SUCCESS};
    update_dynamic_faults_locked();
    return HAILO_SUCCESS;
}

hailo_status Runtime::runtime_fault_locked(Operation operation) const
{
    if (const hailo_status status = m_control_runtime.status(operation); status != HAILO_SUCCESS) {
        return status;
    }
    // A null inventory gives no fault here; the load's own failure is told by the status in
    // inventory().
    return m_inventory.inventory ? m_inventory.inventory->faults.status(operation) : HAILO_SUCCESS;
}

hailo_status Runtime::runtime_fault(Operation operation)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Loads the inventory if need be, so that its faults count even when this is the first call.
    inventory_locked();
    return runtime_fault_locked(operation);
}

hailo_status Runtime::device_fault(const DeviceRecord &device, Operation operation)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    inventory_locked();
    if (const hailo_status status = runtime_fault_locked(operation); status != HAILO_SUCCESS) {
        return status;
    }
    // find rather than [], so that asking about a device does not add an empty table for it.
    if (const auto it = m_control_devices.find(device.id); it != m_control_devices.end()) {
        if (const hailo_status status = it->second.status(operation); status != HAILO_SUCCESS) {
            return status;
        }
    }
    return device.faults.status(operation);
}

// Does not load the inventory: its faults count here once another call has loaded it.
hailo_status Runtime::model_fault(const ModelDescription &model, Operation operation)
{
    // The acquire pairs with the release store in update_dynamic_faults_locked. When the flag is
    // false, the model's own table is the only one to ask and no lock is taken.
    if (m_dynamic_faults.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (const hailo_status status = runtime_fault_locked(operation); status != HAILO_SUCCESS) {
            return status;
        }
        if (const auto it = m_control_models.find(model.path); it != m_control_models.end()) {
            if (const hailo_status status = it->second.status(operation); status != HAILO_SUCCESS) {
                return status;
            }
        }
    }
    return model.faults.status(operation);
}

// The first size set wins, in the order control runtime, inventory, control model, model file.
// With 4 set for the runtime and 8 for the model, the answer is 4. An empty result means that none
// of them sets one.
std::optional<size_t> Runtime::reported_async_queue_size(const ModelDescription &model)
{
    if (m_dynamic_faults.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_control_runtime.reported_async_queue_size) {
            return m_control_runtime.reported_async_queue_size;
        }
        if (m_inventory.inventory && m_inventory.inventory->faults.reported_async_queue_size) {
            return m_inventory.inventory->faults.reported_async_queue_size;
        }
        if (const auto it = m_control_models.find(model.path);
            it != m_control_models.end() && it->second.reported_async_queue_size) {
            return it->second.reported_async_queue_size;
        }
    }
    return model.faults.reported_async_queue_size;
}

hailo_status Runtime::service_status()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    inventory_locked();
    using hailort_sim::ServiceState;
    ServiceState state = ServiceState::running;
    // A state set through the control interface hides the inventory's, even when it is running;
    // with neither, the service counts as running.
    if (m_service_override) {
        state = *m_service_override;
    } else if (m_inventory.inventory && m_inventory.inventory->faults.service) {
        state = *m_inventory.inventory->faults.service;
    }
    switch (state) {
    case ServiceState::not_running: return HAILO_RPC_FAILED;
    case ServiceState::other_version: return HAILO_INVALID_SERVICE_VERSION;
    case ServiceState::unsupported: return HAILO_INVALID_OPERATION;
    case ServiceState::running: break;
    }
    return HAILO_SUCCESS;
}

// The key is ignored for the runtime scope. For the others [] makes an empty table on first use,
// which update_dynamic_faults_locked does not count as a fault. The pointer is valid only while
// the mutex is held, as clear_faults and reset drop the tables.
FaultTable *Runtime::control_table_locked(FaultScope scope, const std::string &key)
{
    switch (scope) {
    case FaultScope::device: return &m_control_devices[key];
    case FaultScope::model: return &m_control_models[key];
    case FaultScope::runtime: break;
    }
    return &m_control_runtime;
}

void Runtime::set_fault(FaultScope scope, const std::string &key, Operation operation, hailo_status status)
{
    if (static_cast<size_t>(operation) >= operation_count) {
        return;  // not an operation: nothing to fail
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    control_table_locked(scope, key)->set(operation, status);
    // Must follow every change to a fault table under the same lock, or model_fault would go on
    // skipping the new fault.
    update_dynamic_faults_locked();
}

void Runtime::set_reported_async_queue_size(FaultScope scope, const std::string &key, std::optional<size_t> size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    control_table_locked(scope, key)->reported_async_queue_size = size;
    update_dynamic_faults_locked();
}

// An empty state hands the choice back to the inventory. m_dynamic_faults needs no update, since
// service_status takes the mutex on each call.
void Runtime::set_service_state(std::optional<hailort_sim::ServiceState> state)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_service_override = state;
}

void Runtime::set_job_destructor_timeout(std::chrono::milliseconds timeout) noexcept
{
    // Relaxed is enough: the number stands alone and no other data is published with it.
    m_job_destructor_timeout_ms.store(timeout.count(), std::memory_order_relaxed);
}

std::chrono::milliseconds Runtime::job_destructor_timeout() const noexcept
{
    return std::chrono::milliseconds(m_job_destructor_timeout_ms.load(std::memory_order_relaxed));
}

// Drops only what the control interface set. Faults from the inventory stay in force, so the flag
// may still be true afterwards.
void Runtime::clear_faults()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_control_runtime = FaultTable{};
    m_control_devices.clear();
    m_control_models.clear();
    m_service_override.reset();
    update_dynamic_faults_locked();
}

// Device tables are left out because device_fault takes the mutex anyway; the flag serves only the
// model queries.
void Runtime::update_dynamic_faults_locked()
{
    bool any = !m_control_runtime.empty() || (m_inventory.inventory && !m_inventory.inventory->faults.empty());
    for (const auto &entry : m_control_models) {
        any = any || !entry.second.empty();
    }
    m_dynamic_faults.store(any, std::memory_order_release);
}

std::shared_ptr<DeviceEngine> Runtime::engine_for(const std::string &device_id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The map holds weak pointers, so it keeps no engine alive. Users of one device id share an
    // engine while any of them holds it, and the next call after that makes a new one. Lookup and
    // creation share one lock, so two threads cannot end up with two engines.
    std::weak_ptr<DeviceEngine> &slot = m_engines[device_id];
    std::shared_ptr<DeviceEngine> engine = slot.lock();
    if (!engine) {
        engine = std::make_shared<DeviceEngine>();
        slot = engine;
    }
    return engine;
}

// The caller holds mutex(). The shared pointers returned keep the engines alive while it works on
// them; slots whose engine is gone are skipped.
std::vector<std::shared_ptr<DeviceEngine>> Runtime::engines_locked()
{
    std::vector<std::shared_ptr<DeviceEngine>> engines;
    for (const auto &entry : m_engines) {
        if (auto engine = entry.second.lock()) {
            engines.push_back(std::move(engine));
        }
    }
    return engines;
}

void Runtime::device_opened()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_devices_open;
    // A high-water mark: opening two, closing one and opening one more leaves it at 2.
    m_max_devices_open = std::max(m_max_devices_open, m_devices_open);
}

void Runtime::device_closed()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_devices_open;
}

void Runtime::record_vdevice_creation(hailort_sim::VDeviceCreation creation)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vdevice_creations.push_back(std::move(creation));
}

void Runtime::frame_submitted() noexcept
{
    m_frames_submitted.fetch_add(1, std::memory_order_relaxed);
    m_frames_in_flight.fetch_add(1, std::memory_order_relaxed);
}

// An aborted frame counts as completed too: three frames ended, one of them aborted, give
// completed 3 and aborted 1.
void Runtime::frame_completed(bool aborted) noexcept
{
    m_frames_completed.fetch_add(1, std::memory_order_relaxed);
    m_frames_in_flight.fetch_sub(1, std::memory_order_relaxed);
    if (aborted) {
        m_frames_aborted.fetch_add(1, std::memory_order_relaxed);
    }
}

// Leaves the completed count alone, so in such a child submitted can stay ahead of completed with
// nothing in flight.
void Runtime::frame_dropped() noexcept { m_frames_in_flight.fetch_sub(1, std::memory_order_relaxed); }

void Runtime::shutdown_done() noexcept { m_shutdowns.fetch_add(1, std::memory_order_relaxed); }

void Runtime::vdevice_alive_changed(int delta) noexcept
{
    // A delta of -1 becomes the largest size_t, and unsigned addition wraps, so 3 becomes 2.
    m_vdevices_alive.fetch_add(static_cast<size_t>(delta), std::memory_order_relaxed);
}

void Runtime::ready_wait_asked(uint32_t frames_count)
{
    // The bound is inclusive, as the array has one slot more than counted_ready_frames: 1024 is
    // counted there, 1025 goes to the map.
    if (frames_count <= counted_ready_frames) {
        m_ready_waits[frames_count].fetch_add(1, std::memory_order_relaxed);
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_large_ready_waits[frames_count];
}

hailort_sim::Observations Runtime::observe()
{
    // The mutex holds the guarded members still but not the atomics, so while frames are running
    // the frame counts may be from slightly different moments and need not add up.
    std::lock_guard<std::mutex> lock(m_mutex);
    hailort_sim::Observations observations;
    observations.devices_open = m_devices_open;
    observations.max_devices_open = m_max_devices_open;
    observations.vdevice_creations = m_vdevice_creations;
    observations.frames_submitted = m_frames_submitted.load(std::memory_order_relaxed);
    observations.frames_completed = m_frames_completed.load(std::memory_order_relaxed);
    observations.frames_in_flight = m_frames_in_flight.load(std::memory_order_relaxed);
    observations.frames_aborted = m_frames_aborted.load(std::memory_order_relaxed);
    observations.shutdowns = m_shutdowns.load(std::memory_order_relaxed);
    observations.vdevices_alive = m_vdevices_alive.load(std::memory_order_relaxed);
    for (uint32_t frames = 0; frames <= counted_ready_frames; ++frames) {
        // Frame counts nobody asked for are left out, rather than listed with zero.
        if (const uint64_t calls = m_ready_waits[frames].load(std::memory_order_relaxed); calls != 0) {
            observations.ready_waits[frames] = calls;
        }
    }
    // The map's keys all lie above counted_ready_frames, so none meets a key added by the loop.
    observations.ready_waits.insert(m_large_ready_waits.begin(), m_large_ready_waits.end());
    return observations;
}

// Leaves the engines and the counts of open devices, live virtual devices and frames in flight
// alone: they describe what still exists, and a later decrement from zero would wrap.
void Runtime::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The next use reads the environment variable and the file anew.
    m_inventory_loaded = false;
    m_inventory = {nullptr, HAILO_UNINITIALIZED};
    m_control_runtime = FaultTable{};
    m_control_devices.clear();
    m_control_models.clear();
    m_service_override.reset();
    update_dynamic_faults_locked();
    // Starts again from the devices still open, because a maximum of zero would be below the
    // present count.
    m_max_devices_open = m_devices_open;
    m_vdevice_creations.clear();
    m_frames_submitted.store(0, std::memory_order_relaxed);
    m_frames_completed.store(0, std::memory_order_relaxed);
    m_frames_aborted.store(0, std::memory_order_relaxed);
    m_shutdowns.store(0, std::memory_order_relaxed);
    m_job_destructor_timeout_ms.store(default_job_destructor_timeout.count(), std::memory_order_relaxed);
    for (auto &calls : m_ready_waits) {
        calls.store(0, std::memory_order_relaxed);
    }
    m_large_ready_waits.clear();
}

}  // namespace hailort::sim_internal
