// A configured model under the model scheduler: its entry in each device's schedule, its settings
// (priority, threshold, timeout) and its burst.
#pragma once

#include "model_scheduler.hpp"

#include <hailo/expected.hpp>

#include <atomic>
#include <chrono>
#include <memory>

namespace hailort::sim_internal {

struct InferModelState;
struct ModelDescription;

// The batch a configured model may have: HAILO_INVALID_ARGUMENT above 63, HAILO_INVALID_OPERATION
// above the asynchronous queue size; 0 takes the queue size.
hailo_status check_batch_size(uint16_t batch_size, size_t async_queue_size);

class ScheduledModel;

// What a configured model of `model` (the host's view of it) gets from the virtual device's
// scheduler: its batch checked, and its schedule, or null without the scheduler.
Expected<std::shared_ptr<ScheduledModel>> schedule_model(const InferModelState &infer_model,
                                                         const ModelDescription &model);

class ScheduledModel {
public:
    // HAILO_OUT_OF_HOST_MEMORY when a device's schedule holds as many models as it can.
    static Expected<std::shared_ptr<ScheduledModel>> create(std::shared_ptr<ModelScheduler> scheduler,
                                                            uint16_t batch_size, size_t async_queue_size);
    // Removes the model from the schedules (this process's entries only: a fork child's copy
    // leaves the parent's).
    ~ScheduledModel();
    ScheduledModel(const ScheduledModel &) = delete;
    ScheduledModel &operator=(const ScheduledModel &) = delete;

    hailo_status set_priority(uint8_t priority);
    hailo_status set_threshold(uint32_t threshold);
    hailo_status set_timeout(std::chrono::milliseconds timeout);

    // A frame queued for the device; returns the model's entry there, which the frame keeps
    // (no_model when this process has none: the frame then runs outside the schedule).
    // REQUIRES: the device engine's queue lock is held, so that the schedule counts exactly the
    // frames the engine's queue holds.
    int32_t frame_submitted(size_t device);
    DeviceSchedule &device(size_t device) noexcept { return m_scheduler->device(device); }

private:
    ScheduledModel(std::shared_ptr<ModelScheduler> scheduler, uint32_t burst, uint32_t max_threshold);
    // In a fork child the entries are the parent's: the child's frames go under entries of its own.
    hailo_status register_in_this_process();
    template <typename Change>
    void change_entries(Change change);

    const std::shared_ptr<ModelScheduler> m_scheduler;
    const uint32_t m_burst;
    const uint32_t m_max_threshold;
    std::atomic<uint32_t> m_priority{scheduler_priority_normal};
    std::atomic<uint32_t> m_threshold{0};
    std::atomic<int64_t> m_timeout_ns{0};
    std::atomic<uint64_t> m_registered_epoch{0};  // fork epoch + 1 of the entries; 0: none
    std::unique_ptr<std::atomic<int32_t>[]> m_entries;
};

}  // namespace hailort::sim_internal
