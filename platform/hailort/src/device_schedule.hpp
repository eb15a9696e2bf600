// The model scheduler's state for one physical device and its rules: which model the device
// serves next, how many frames it sends, and when loading another model costs a switch. The state
// lives in memory that every process sharing the device maps; every field below but the wake word
// is guarded by `mutex`, a robust process-shared mutex, so that a process that dies holding it
// leaves it to the next locker instead of blocking the device.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace hailort::sim_internal {

inline constexpr uint32_t scheduler_priority_max = 31;
inline constexpr uint32_t scheduler_priority_normal = 16;
// Models one device's schedule holds at once, over every process that shares the device.
inline constexpr uint32_t scheduled_models_max = 64;
inline constexpr int32_t no_model = -1;

// One configured model as one device's scheduler sees it.
struct ScheduleEntry {
    uint32_t in_use;
    int32_t owner_pid;
    uint64_t owner_start_time;  // with the pid, tells a live owner from a reused pid
    uint64_t id;                // unique on this device: tells whether a switch is needed
    uint64_t order;             // configure order; a new priority moves the model to the end
    uint32_t priority;
    uint32_t threshold;
    int64_t timeout_ns;
    uint32_t burst;    // frames a pick sends; the batch size, or the queue size for batch 0
    uint32_t waiting;  // submitted to this device, not yet sent
    int64_t last_pick_ns;
};

struct DeviceSchedule {
    pthread_mutex_t mutex;
    std::atomic<uint32_t> wake_word;  // a futex: bumped and woken when anything below changed
    std::atomic<uint32_t> sleepers;   // threads waiting on wake_word
    int64_t switch_time_ns;
    int32_t current;       // the model the device sends frames of, or no_model
    uint32_t sent;         // frames of `current` sent and not yet started by its process
    int32_t running;       // the model whose frame is on the device, or no_model
    uint32_t burst_left;   // of the current pick
    uint64_t loaded_id;    // the model loaded on the device (0: none yet)
    uint32_t switch_due;   // the next frame started pays the switch to loaded_id
    uint64_t last_order[scheduler_priority_max + 1];  // per priority, of the last model picked there:
                                                       // its round robin starts after it
    uint64_t next_id;
    uint64_t next_order;
    ScheduleEntry entries[scheduled_models_max];
};

// REQUIRES for every function below: the device's mutex is held; `now_ns` on CLOCK_MONOTONIC.

// Hands the device on when the rules let it: the current model streams on while its burst lasts,
// and past it while no other model of its priority or above is ready; an idle device goes to the
// first ready model by priority, then round robin in configure order after the last one picked,
// with threshold and timeout first and without them when no model passes.
void dispatch(DeviceSchedule &device, int64_t now_ns);

// The frame the device starts next when it is this entry's: true, with *switching set when the
// model must first be loaded. The caller then runs that frame and calls frame_finished.
bool start_frame(DeviceSchedule &device, int32_t entry, bool *switching);
void frame_finished(DeviceSchedule &device, int64_t now_ns);

// Frames of `entry` that end before the device started them (their pipeline was shut down).
void withdraw(DeviceSchedule &device, int32_t entry, uint32_t frames, int64_t now_ns);
// Frees an entry and everything it held of the device.
void remove_entry(DeviceSchedule &device, int32_t entry, int64_t now_ns);

// The index of a new entry with the default settings, or no_model when the table is full.
int32_t add_entry(DeviceSchedule &device, int32_t owner_pid, uint64_t owner_start_time, uint32_t burst,
                  int64_t now_ns);
void set_priority(DeviceSchedule &device, int32_t entry, uint32_t priority);

}  // namespace hailort::sim_internal
