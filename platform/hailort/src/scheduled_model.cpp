/*
 * Keeps one model's entries in the schedules of all its scheduler's devices, and carries setting
 * changes and submitted frames to them. Creation registers the entries; after a fork the stored
 * epoch no longer matches, so the child's next setting change or frame registers entries of its
 * own. Settings are kept in the object as well as in the entries, so that a later registration can
 * copy them. Schedules are touched here only under their ScheduleLock.
 */
#include "scheduled_model.hpp"

#include "fork_safety.hpp"
#include "service_link.hpp"

#include <algorithm>
#include <mutex>

namespace hailort::sim_internal {

namespace {

// The most frames a batch may have, whatever the queue holds.
constexpr size_t batch_size_max = 63;

}  // namespace

hailo_status check_batch_size(uint16_t batch_size, size_t async_queue_size)
{
    // The fixed limit is tested first: with a queue of 32, a batch of 64 is an invalid argument,
    // while 40 is an invalid operation. Zero passes both tests.
    if (batch_size > batch_size_max) {
        return HAILO_INVALID_ARGUMENT;
    }
    return batch_size > async_queue_size ? HAILO_INVALID_OPERATION : HAILO_SUCCESS;
}

Expected<std::shared_ptr<ScheduledModel>> ScheduledModel::create(std::shared_ptr<ModelScheduler> scheduler,
                                                                 uint16_t batch_size, size_t async_queue_size)
{
    // With a queue of 100, batch 0 gives a burst of 100 and batch 8 a burst of 8; the threshold
    // limit is 63 in both cases.
    const auto burst = static_cast<uint32_t>(batch_size == 0 ? async_queue_size : batch_size);
    const auto max_threshold = static_cast<uint32_t>(std::min(async_queue_size, batch_size_max));
    std::shared_ptr<ScheduledModel> model(new ScheduledModel(std::move(scheduler), burst, max_threshold));
    // When registration fails part way, dropping the model runs its destructor, which removes the
    // entries already made.
    if (const hailo_status status = model->register_in_this_process(); status != HAILO_SUCCESS) {
        return make_unexpected(status);
    }
    return model;
}

// The entry array is sized through m_scheduler, not the moved-from parameter. This relies on
// m_scheduler being declared before m_entries, as members are initialised in declaration order.
ScheduledModel::ScheduledModel(std::shared_ptr<ModelScheduler> scheduler, uint32_t burst, uint32_t max_threshold)
    : m_scheduler(std::move(scheduler)), m_burst(burst), m_max_threshold(max_threshold),
      m_entries(new std::atomic<int32_t>[m_scheduler->device_count()])
{
    for (size_t i = 0; i < m_scheduler->device_count(); ++i) {
        m_entries[i].store(no_model, std::memory_order_relaxed);
    }
}

ScheduledModel::~ScheduledModel()
{
    const int64_t now = monotonic_now_ns();
    for (size_t i = 0; i < m_scheduler->device_count(); ++i) {
        const int32_t entry = m_entries[i].load(std::memory_order_relaxed);
        DeviceSchedule &schedule = m_scheduler->device(i);
        ScheduleLock lock(schedule);
        // An object copied by fork still has the parent's entry numbers until it registers, so
        // ownership is tested under the lock before anything is removed.
        if (entry != no_model && owned_by_this_process(schedule.entries[entry])) {
            remove_entry(schedule, entry, now);
            wake_device_waiters(schedule);
        }
    }
}

hailo_status ScheduledModel::register_in_this_process()
{
    std::lock_guard<std::mutex> guard(frame_queue_mutex(this));
    const uint64_t epoch = fork_epoch() + 1;
    // Tested again under the mutex, because another thread may have finished registering while
    // this one waited.
    if (m_registered_epoch.load(std::memory_order_acquire) == epoch) {
        return HAILO_SUCCESS;
    }
    const int64_t now = monotonic_now_ns();
    // Entries of another process (the parent's, in a fork child) are never this one's.
    for (size_t i = 0; i < m_scheduler->device_count(); ++i) {
        m_entries[i].store(no_model, std::memory_order_relaxed);
    }
    for (size_t i = 0; i < m_scheduler->device_count(); ++i) {
        DeviceSchedule &schedule = m_scheduler->device(i);
        ScheduleLock lock(schedule);
        int32_t entry = add_entry(schedule, this_process_pid(), this_process_start_time(), m_burst, now);
        if (entry == no_model) {
            // Models of processes that are gone may still fill the table.
            remove_dead_owners(schedule, now);
            entry = add_entry(schedule, this_process_pid(), this_process_start_time(), m_burst, now);
        }
        if (entry == no_model) {
            return HAILO_OUT_OF_HOST_MEMORY;
        }
        ScheduleEntry &own = schedule.entries[entry];
        // Settings made before this registration, perhaps before a fork, are carried into the new
        // entry.
        own.priority = m_priority.load(std::memory_order_relaxed);
        own.threshold = m_threshold.load(std::memory_order_relaxed);
        own.timeout_ns = m_timeout_ns.load(std::memory_order_relaxed);
        m_entries[i].store(entry, std::memory_order_relaxed);
    }
    // Published last: a thread that reads this epoch with acquire also sees the entry numbers
    // stored above.
    m_registered_epoch.store(epoch, std::memory_order_release);
    return HAILO_SUCCESS;
}

template <typename Change>
void ScheduledModel::change_entries(Change change)
{
    if (register_in_this_process() != HAILO_SUCCESS) {
        return;  // the settings still reach the entries this process gets later
    }
    for (size_t i = 0; i < m_scheduler->device_count(); ++i) {
        const int32_t entry = m_entries[i].load(std::memory_order_relaxed);
        DeviceSchedule &schedule = m_scheduler->device(i);
        ScheduleLock lock(schedule);
        // The change and the dispatch share one hold of the lock, so no other process schedules
        // between them.
        change(schedule, entry);
        dispatch(schedule, monotonic_now_ns());
        wake_device_waiters(schedule);
    }
}

hailo_status ScheduledModel::set_priority(uint8_t priority)
{
    if (priority > scheduler_priority_max) {
        return HAILO_INVALID_ARGUMENT;
    }
    // Stored before the entries are changed, because change_entries may register new ones and they
    // copy the stored value. The other setters keep the same order.
    m_priority.store(priority, std::memory_order_relaxed);
    change_entries([&](DeviceSchedule &schedule, int32_t entry) { sim_internal::set_priority(schedule, entry, priority); });
    return HAILO_SUCCESS;
}

hailo_status ScheduledModel::set_threshold(uint32_t threshold)
{
    if (threshold > m_max_threshold) {
        return HAILO_INVALID_ARGUMENT;
    }
    m_threshold.store(threshold, std::memory_order_relaxed);
    change_entries([&](DeviceSchedule &schedule, int32_t entry) { schedule.entries[entry].threshold = threshold; });
    return HAILO_SUCCESS;
}

hailo_status ScheduledModel::set_timeout(std::chrono::milliseconds timeout)
{
    // The limit keeps the conversion to nanoseconds from overflowing: 1500 ms becomes
    // 1,500,000,000, a negative timeout becomes 0, and a huge one is capped.
    const int64_t limit = INT64_MAX / 1'000'000;
    const int64_t timeout_ns = std::clamp<int64_t>(timeout.count(), 0, limit) * 1'000'000;
    m_timeout_ns.store(timeout_ns, std::memory_order_relaxed);
    change_entries([&](DeviceSchedule &schedule, int32_t entry) { schedule.entries[entry].timeout_ns = timeout_ns; });
    return HAILO_SUCCESS;
}

int32_t ScheduledModel::frame_submitted(size_t device)
{
    // In the usual case this one atomic read avoids the registration mutex for each frame. A
    // failed registration shows below as no_model.
    if (m_registered_epoch.load(std::memory_order_acquire) != fork_epoch() + 1) {
        register_in_this_process();
    }
    const int32_t entry = m_entries[device].load(std::memory_order_relaxed);
    if (entry == no_model) {
        return no_model;  // a fork child that found the schedule full: its frames run in turn
    }
    DeviceSchedule &schedule = m_scheduler->device(device);
    ScheduleLock lock(schedule);
    // Counted before the dispatch, so that the decision already includes this frame.
    ++schedule.entries[entry].waiting;
    dispatch(schedule, monotonic_now_ns());
    wake_device_waiters(schedule);
    return entry;
}

}  // namespace hailort::sim_internal
