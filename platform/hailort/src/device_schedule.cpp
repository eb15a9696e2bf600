/*
 * Decides which model a device serves next and counts its frames on the way: dispatch moves them
 * from an entry's waiting to the device's sent, start_frame turns one sent frame into the running
 * one, and frame_finished clears it. Finishing, withdrawing and removing each end in dispatch, so
 * a device they leave idle is handed on in the same step. Nothing here locks the state or wakes
 * waiters; callers do both.
 */
#include "device_schedule.hpp"

#include <algorithm>

namespace hailort::sim_internal {

namespace {

// With threshold and timeout (`strict`), or, in the second pass, frames waiting alone.
bool is_ready(const ScheduleEntry &entry, bool strict, int64_t now_ns)
{
    if (entry.in_use == 0 || entry.waiting == 0) {
        return false;
    }
    // The timeout counts from the model's last pick, not from its oldest waiting frame. With a
    // threshold of 0, as add_entry leaves it, one waiting frame is enough.
    return !strict || entry.waiting >= entry.threshold || now_ns - entry.last_pick_ns >= entry.timeout_ns;
}

// How far the entry stands behind the last model of its priority picked: the one right after it
// is 0, the last picked itself comes last.
uint64_t turn_distance(const DeviceSchedule &device, const ScheduleEntry &entry)
{
    // Unsigned wrap-around makes the round robin: with last_order 5, orders 7, 3 and 5 give 1,
    // 2^64-3 and 2^64-1, so 7 goes first and 5 last.
    return entry.order - device.last_order[entry.priority] - 1;
}

int32_t choose(const DeviceSchedule &device, bool strict, int64_t now_ns)
{
    int32_t best = no_model;
    for (uint32_t i = 0; i < scheduled_models_max; ++i) {
        const ScheduleEntry &entry = device.entries[i];
        if (!is_ready(entry, strict, now_ns)) {
            continue;
        }
        if (best == no_model) {
            best = static_cast<int32_t>(i);
            continue;
        }
        const ScheduleEntry &leader = device.entries[best];
        if (entry.priority > leader.priority ||
            (entry.priority == leader.priority && turn_distance(device, entry) < turn_distance(device, leader))) {
            best = static_cast<int32_t>(i);
        }
    }
    return best;
}

bool another_ready_at_or_above(const DeviceSchedule &device, int32_t self, uint32_t priority, int64_t now_ns)
{
    for (uint32_t i = 0; i < scheduled_models_max; ++i) {
        const ScheduleEntry &entry = device.entries[i];
        if (static_cast<int32_t>(i) != self && entry.priority >= priority && is_ready(entry, true, now_ns)) {
            return true;
        }
    }
    return false;
}

void send(DeviceSchedule &device, ScheduleEntry &entry)
{
    // With 5 waiting and 8 left of the burst, 5 are sent and 3 stay for later frames while the
    // model remains current.
    const uint32_t frames = std::min(entry.waiting, device.burst_left);
    entry.waiting -= frames;
    device.sent += frames;
    device.burst_left -= frames;
}

bool idle(const DeviceSchedule &device) { return device.sent == 0 && device.running == no_model; }

}  // namespace

void dispatch(DeviceSchedule &device, int64_t now_ns)
{
    if (device.current != no_model) {
        ScheduleEntry &entry = device.entries[device.current];
        if (entry.in_use != 0 && entry.waiting > 0) {
            // A rival still short of both threshold and timeout does not stop the stream. A burst
            // that is not used up goes on even when a model of higher priority is ready.
            if (device.burst_left == 0 && !another_ready_at_or_above(device, device.current, entry.priority, now_ns)) {
                device.burst_left = entry.burst;
            }
            if (device.burst_left > 0) {
                send(device, entry);
                return;
            }
        }
    }
    // The sent count names no model and is read as belonging to current, so current may change
    // only once it is 0 and no frame runs.
    if (!idle(device)) {
        return;
    }
    int32_t next = choose(device, /*strict=*/true, now_ns);
    if (next == no_model) {
        next = choose(device, /*strict=*/false, now_ns);
    }
    if (next == no_model) {
        return;
    }
    ScheduleEntry &entry = device.entries[next];
    device.current = next;
    // Ids are compared, not indexes, since a slot freed and filled again holds another model. The
    // flag stays set until start_frame charges the switch to a frame.
    if (device.loaded_id != entry.id) {
        device.loaded_id = entry.id;
        device.switch_due = 1;
    }
    entry.last_pick_ns = now_ns;
    device.last_order[entry.priority] = entry.order;
    device.burst_left = entry.burst;
    send(device, entry);
}

bool start_frame(DeviceSchedule &device, int32_t entry, bool *switching)
{
    if (device.current != entry || device.sent == 0 || device.running != no_model) {
        return false;
    }
    --device.sent;
    device.running = entry;
    *switching = device.switch_due != 0;
    device.switch_due = 0;
    return true;
}

void frame_finished(DeviceSchedule &device, int64_t now_ns)
{
    device.running = no_model;
    dispatch(device, now_ns);
}

void withdraw(DeviceSchedule &device, int32_t entry, uint32_t frames, int64_t now_ns)
{
    // Sent frames go first, then waiting ones: withdrawing 3 with 2 sent and 5 waiting leaves 0
    // and 4, before dispatch sends more. The minimums keep the unsigned counts from wrapping.
    if (device.current == entry) {
        const uint32_t sent = std::min(device.sent, frames);
        device.sent -= sent;
        frames -= sent;
    }
    ScheduleEntry &own = device.entries[entry];
    own.waiting -= std::min(own.waiting, frames);
    dispatch(device, now_ns);
}

void remove_entry(DeviceSchedule &device, int32_t entry, int64_t now_ns)
{
    if (device.current == entry) {
        device.current = no_model;
        device.sent = 0;
        device.burst_left = 0;
    }
    // A frame left marked as running would keep the device from ever looking idle, and no other
    // model would be picked.
    if (device.running == entry) {
        device.running = no_model;
    }
    device.entries[entry] = ScheduleEntry{};
    dispatch(device, now_ns);
}

int32_t add_entry(DeviceSchedule &device, int32_t owner_pid, uint64_t owner_start_time, uint32_t burst,
                  int64_t now_ns)
{
    for (uint32_t i = 0; i < scheduled_models_max; ++i) {
        ScheduleEntry &entry = device.entries[i];
        if (entry.in_use != 0) {
            continue;
        }
        entry = ScheduleEntry{};
        entry.in_use = 1;
        entry.owner_pid = owner_pid;
        entry.owner_start_time = owner_start_time;
        entry.id = ++device.next_id;
        entry.order = ++device.next_order;
        entry.priority = scheduler_priority_normal;
        entry.burst = burst;
        entry.last_pick_ns = now_ns;
        return static_cast<int32_t>(i);
    }
    return no_model;
}

void set_priority(DeviceSchedule &device, int32_t entry, uint32_t priority)
{
    device.entries[entry].priority = priority;
    // REQUIRES: priority at most scheduler_priority_max, as it indexes last_order. No dispatch
    // follows, so the change counts from the next decision on.
    device.entries[entry].order = ++device.next_order;
}

}  // namespace hailort::sim_internal
