// Process-wide state of the stand-in: the inventory in use, faults set through the control
// interface, the device engines and the observations.
#pragma once

#include "fault_table.hpp"
#include "inventory.hpp"
#include "model_description.hpp"

#include <hailort_sim/control.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace hailort::sim_internal {

class DeviceEngine;

class Runtime {
public:
    static Runtime &instance();

    struct InventoryView {
        std::shared_ptr<const Inventory> inventory;  // null when loading failed
        hailo_status status;
    };
    // Loads the inventory on first use: HAILORT_SIM_CONFIG names the file, else the default.
    InventoryView inventory();
    hailo_status replace_inventory(const std::string &text, const std::string &origin, std::string *error);

    hailo_status runtime_fault(Operation operation);
    hailo_status device_fault(const DeviceRecord &device, Operation operation);
    // Cheap when no fault is set beyond the model file's own.
    hailo_status model_fault(const ModelDescription &model, Operation operation);
    std::optional<size_t> reported_async_queue_size(const ModelDescription &model);
    // HAILO_SUCCESS when the multi-process service can be used, else the status its state gives.
    hailo_status service_status();

    void set_fault(FaultScope scope, const std::string &key, Operation operation, hailo_status status);
    void set_reported_async_queue_size(FaultScope scope, const std::string &key, std::optional<size_t> size);
    void set_service_state(std::optional<hailort_sim::ServiceState> state);
    void set_job_destructor_timeout(std::chrono::milliseconds timeout) noexcept;
    std::chrono::milliseconds job_destructor_timeout() const noexcept;
    void clear_faults();

    std::shared_ptr<DeviceEngine> engine_for(const std::string &device_id);
    // Around fork(): the lock that guards engine creation, and the engines alive.
    std::mutex &mutex() noexcept { return m_mutex; }
    std::vector<std::shared_ptr<DeviceEngine>> engines_locked();

    void device_opened();
    void device_closed();
    void record_vdevice_creation(hailort_sim::VDeviceCreation creation);
    void frame_submitted() noexcept;
    void frame_completed(bool aborted) noexcept;
    void frame_dropped() noexcept;  // in a child, a frame in flight at the fork
    void shutdown_done() noexcept;
    void vdevice_alive_changed(int delta) noexcept;
    void ready_wait_asked(uint32_t frames_count);
    hailort_sim::Observations observe();
    void reset();

private:
    Runtime() = default;

    InventoryView inventory_locked();
    hailo_status runtime_fault_locked(Operation operation) const;
    FaultTable *control_table_locked(FaultScope scope, const std::string &key);
    void update_dynamic_faults_locked();

    std::mutex m_mutex;
    bool m_inventory_loaded = false;
    InventoryView m_inventory{nullptr, HAILO_UNINITIALIZED};
    FaultTable m_control_runtime;
    std::map<std::string, FaultTable> m_control_devices;
    std::map<std::string, FaultTable> m_control_models;
    std::optional<hailort_sim::ServiceState> m_service_override;
    // True when anything beyond the model files' own faults is set; keeps the frame path free
    // of locks in the common case.
    std::atomic<bool> m_dynamic_faults{false};

    std::map<std::string, std::weak_ptr<DeviceEngine>> m_engines;

    size_t m_devices_open = 0;
    size_t m_max_devices_open = 0;
    std::vector<hailort_sim::VDeviceCreation> m_vdevice_creations;
    std::atomic<uint64_t> m_frames_submitted{0};
    std::atomic<uint64_t> m_frames_completed{0};
    std::atomic<uint64_t> m_frames_in_flight{0};
    std::atomic<uint64_t> m_frames_aborted{0};
    std::atomic<uint64_t> m_shutdowns{0};
    std::atomic<size_t> m_vdevices_alive{0};
    std::atomic<int64_t> m_job_destructor_timeout_ms{default_job_destructor_timeout.count()};
    static constexpr std::chrono::milliseconds default_job_destructor_timeout{10'000};
    // Counted without a lock for every frame count a queue can hold, so that the frame path of
    // many threads does not meet here; counts beyond any queue are rare and go to the map.
    static constexpr size_t counted_ready_frames = 1024;
    std::array<std::atomic<uint64_t>, counted_ready_frames + 1> m_ready_waits{};
    std::map<uint32_t, uint64_t> m_large_ready_waits;  // guarded by m_mutex
};

}  // namespace hailort::sim_internal
