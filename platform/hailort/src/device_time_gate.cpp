/*
 * Wakes the frames waiting in the process-wide gate when holding changes or a shutdown calls for
 * it.
 */
#include "device_time_gate.hpp"

#include "fork_safety.hpp"

namespace hailort::sim_internal {

DeviceTimeGate &DeviceTimeGate::instance()
{
    // Never destroyed: engine threads may wait here while the process exits.
    static DeviceTimeGate *const gate = new DeviceTimeGate();
    return *gate;
}

void DeviceTimeGate::hold(bool hold)
{
    {
        // Waiters test the flag under this mutex, so the change cannot fall between their test and
        // their sleep and leave them asleep.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold.store(hold, std::memory_order_release);
    }
    m_changed.notify_all();
}

// Qualified because this member hides the free function of the same name.
void DeviceTimeGate::renew_in_child() { sim_internal::renew_in_child(m_changed); }

void DeviceTimeGate::wake_all()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wakes.fetch_add(1, std::memory_order_release);
    }
    m_changed.notify_all();
}

}  // namespace hailort::sim_internal
