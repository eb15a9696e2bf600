// Where frames wait out their device time: one process-wide gate, so that holding frames back
// (control interface) and waking them for a shutdown reach every device engine at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace hailort::sim_internal {

class DeviceTimeGate {
public:
    using Clock = std::chrono::steady_clock;

    static DeviceTimeGate &instance();

    void hold(bool hold);
    bool holding() const noexcept { return m_hold.load(std::memory_order_acquire); }
    // Wakes every waiting frame, so that those whose pipeline was shut down stop waiting and the
    // engines look for shut-down frames in their queues.
    void wake_all();
    uint64_t wake_count() const noexcept { return m_wakes.load(std::memory_order_acquire); }

    enum class Waited { done, aborted, woken };
    // Waits until `ready_at` has passed while frames are not held (done; with `hold_counts` false
    // held or not), `aborted()` is true (aborted), or wake_all() was called after `wakes_seen` was
    // read (woken).
    template <typename Aborted>
    Waited wait(Clock::time_point ready_at, uint64_t wakes_seen, Aborted aborted, bool hold_counts = true)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (aborted()) {
                return Waited::aborted;
            }
            if (m_wakes.load(std::memory_order_relaxed) != wakes_seen) {
                return Waited::woken;
            }
            const bool held = hold_counts && m_hold.load(std::memory_order_relaxed);
            if (!held && Clock::now() >= ready_at) {
                return Waited::done;
            }
            if (held) {
                m_changed.wait(lock);
            } else {
                m_changed.wait_until(lock, ready_at);
            }
        }
    }

    std::mutex &mutex() noexcept { return m_mutex; }  // taken around fork()
    void renew_in_child();

private:
    DeviceTimeGate() = default;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::atomic<bool> m_hold{false};
    std::atomic<uint64_t> m_wakes{0};
};

}  // namespace hailort::sim_internal
