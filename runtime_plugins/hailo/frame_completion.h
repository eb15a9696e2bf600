#pragma once

#include <atomic>
#include <cstdint>

#include <hailo/hailort.hpp>

#include "zm_futex.h"

namespace ZM {

// What a frame's completion callback leaves for its Forward: the frame's status, then the sign
// that the callback has run, which is its last touch of this record's memory.
class FrameCompletion {
public:
    void complete(hailo_status status) noexcept {
        m_status = status;
        // Wakes only a waiter that marked the word: the common frame costs no system call. The
        // wake may reach the word after its Forward has returned, which is harmless.
        if (m_state.exchange(kRun) == kAwaited) {
            Futex::wake_all(m_state);
        }
    }
    bool has_run() const noexcept { return m_state.load(std::memory_order_acquire) == kRun; }
    hailo_status status() const noexcept { return m_status; }
    // False when `deadline` came first.
    bool wait_until_run(Futex::Clock::time_point deadline) noexcept {
        return Futex::wait_for_value(
            m_state, [](uint32_t state) { return state == kRun; }, deadline, Futex::Spin::First,
            MarkAwaited{m_state});
    }

private:
    static constexpr uint32_t kPending = 0, kRun = 1, kAwaited = 2;
    struct MarkAwaited {
        std::atomic<uint32_t>& state;
        void arrive() noexcept {
            uint32_t pending = kPending;
            state.compare_exchange_strong(pending, kAwaited);
        }
        void depart() noexcept {}
    };

    hailo_status m_status = HAILO_UNINITIALIZED;
    std::atomic<uint32_t> m_state{kPending};
};

}  // namespace ZM
