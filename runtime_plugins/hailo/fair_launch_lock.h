#pragma once

// The agent's launch lock, fair in the end rather than at every hand-over. A thread that finds
// it free takes it at once, even while others wait (it barges in): handing the lock to a waiter
// that has gone to sleep would leave it idle until that thread runs again. Threads that do not
// find it free wait in line, in the order of their arrival; when its holder lets go, the first
// in line is woken to try for it. Bargers are bounded: once kMaxPassedBy of them have taken the
// lock past the first in line, or once it has waited kLongestWaitInLine, the holder hands the
// lock over to it directly, and nobody can barge in meanwhile.
//
// Invariant: at most one thread holds the lock, and a thread in line is served after at most
// kMaxPassedBy later arrivals have taken the lock past each thread before it in line and past
// itself, so after no more than kMaxPassedBy times (its place in line + 1) of them; in time,
// after at most kLongestWaitInLine (plus one hold) per thread before it and for itself.
// Meets BasicLockable, for std::lock_guard.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "zm_futex.h"

namespace ZM {

class FairLaunchLock {
public:
    static constexpr uint32_t kMaxPassedBy = 4;
    static constexpr std::chrono::microseconds kLongestWaitInLine{500};

    FairLaunchLock() = default;
    FairLaunchLock(const FairLaunchLock&) = delete;
    FairLaunchLock& operator=(const FairLaunchLock&) = delete;

    void lock() noexcept {
        uint32_t free = 0;
        if (m_held.compare_exchange_strong(free, 1, std::memory_order_acquire)) {
            count_barging();
            return;
        }
        wait_in_line();
    }
    // REQUIRES: the calling thread holds the lock.
    void unlock() noexcept;
    // In the child of a fork: the holder and the threads in line are not in the child, so the
    // lock starts free with nobody in line.
    void restart_in_child() noexcept;

private:
    // Threads in line sleep on the slot of their ticket; tickets that share a slot only wake
    // each other spuriously.
    static constexpr uint32_t kSlots = 64;
    struct alignas(64) Slot {
        std::atomic<uint32_t> generation{0};  // bumped to wake the slot's sleepers
        Futex::Sleepers sleepers;
        std::atomic<int64_t> arrived_ns{0};  // when its latest ticket joined the line
    };

    // REQUIRES: the calling thread has just taken the lock by barging in.
    void count_barging() noexcept {
        if (m_next_ticket.load(std::memory_order_relaxed) !=
            m_first_in_line.load(std::memory_order_relaxed)) {
            ++m_passed_by;
        }
    }
    void wait_in_line() noexcept;
    void wake_sleepers(Slot& slot) noexcept;
    bool served(uint32_t ticket) noexcept;
    // REQUIRES: the calling thread holds the lock and someone is in line.
    bool first_in_line_is_due(uint32_t first) const noexcept;

    alignas(64) std::atomic<uint32_t> m_held{0};
    // Set by a holder that hands the lock to the first in line: held on its behalf.
    std::atomic<uint32_t> m_handed_over{0};
    // Tickets m_first_in_line up to m_next_ticket - 1 are in line; m_first_in_line is written
    // only by a holder, as it leaves the line.
    std::atomic<uint32_t> m_first_in_line{0};
    // Bargers since the first in line came first, written only by holders.
    uint32_t m_passed_by = 0;
    alignas(64) std::atomic<uint32_t> m_next_ticket{0};
    Slot m_slots[kSlots];
};

}  // namespace ZM
