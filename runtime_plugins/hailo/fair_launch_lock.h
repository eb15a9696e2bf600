#pragma once

// The agent's launch lock, fair in the end rather than at every hand-over. A thread that finds
// it free takes it at once, even while others wait (it barges in): handing the lock to a waiter
// that has gone to sleep would leave it idle until that thread runs again. Threads that do not
// find it free wait in line, in the order of their arrival, each asleep on a word of its own;
// when its holder lets go, only the first in line is woken, to try for it. Bargers are bounded:
// once kMaxPassedBy of them have taken the lock past the first in line, or once it has waited
// kLongestWaitInLine, the holder hands the lock over to it directly, and nobody can barge in
// meanwhile. However many threads wait, letting go wakes one of them; only a thread that finds
// nobody in line, and the first in line once a barger has beaten it, spin, and briefly.
//
// Invariant: at most one thread holds the lock, and a thread in line is served after at most
// kMaxPassedBy later arrivals have taken the lock past each thread before it in line and past
// itself, so after no more than kMaxPassedBy times (its place in line + 1) of them; in time,
// after at most kLongestWaitInLine (plus one hold) per thread before it and for itself.
// Meets BasicLockable, for std::lock_guard.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "slot_pool.h"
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
        if (try_take()) {
            count_barging();
            return;
        }
        wait_in_line();
    }
    // REQUIRES: the calling thread holds the lock.
    void unlock() noexcept;
    // In the child of a fork: the holder and the threads in line are not in the child, so the
    // lock starts free with nobody in line; their places stay taken for good.
    void restart_in_child() noexcept;

private:
    // A place in line. Its word changes only while it is in line, under the line's lock; a
    // wake-up may reach it after its thread has left, which only wakes the place's next owner,
    // whose wait tests the word again.
    struct alignas(64) Place {
        std::atomic<uint32_t> word{0};  // a Call, from the holder that lets go
        Futex::Sleepers sleepers;
        uint32_t next = 0;  // index + 1 of the place behind it, 0 for none
        int64_t joined_ns = 0;
    };
    enum Call : uint32_t { kWait = 0, kTry = 1, kHandedOver = 2 };
    static constexpr uint32_t kNobody = 0;

    // Sequentially consistent throughout: a thread that has just joined the line relies on
    // its look at the lock against the holder's look at the line.
    bool try_take() noexcept {
        uint32_t free = 0;
        return m_held.load() == 0 && m_held.compare_exchange_strong(free, 1);
    }
    // REQUIRES: the calling thread has just taken the lock by barging in.
    void count_barging() noexcept {
        if (m_in_line.load(std::memory_order_relaxed) != 0) {
            ++m_passed_by;
        }
    }
    void wait_in_line() noexcept;
    // Waits in line in `place`; returns holding the lock.
    void wait_in_place(uint32_t place) noexcept;
    // Without a place of its own (no memory for one): tries again after naps.
    void wait_without_place() noexcept;
    // REQUIRES: the line is locked, and someone is in line.
    bool first_in_line_is_due(const Place& first) const noexcept;
    void lock_line() noexcept;
    void unlock_line() noexcept;

    alignas(64) std::atomic<uint32_t> m_held{0};
    // Bargers since the first in line came first, written only by holders.
    uint32_t m_passed_by = 0;
    // Threads in line, changed under the line's lock and read without it.
    std::atomic<uint32_t> m_in_line{0};

    // The line: first and last place, index + 1, under the line's lock, a futex word held for
    // a few instructions at a time.
    alignas(64) std::atomic<uint32_t> m_line_locked{0};
    Futex::Sleepers m_line_sleepers;
    uint32_t m_first = kNobody;
    uint32_t m_last = kNobody;
    SlotPool<Place> m_places;
};

}  // namespace ZM
