#pragma once

// The agent's launch lock: one holder at a time, handed over in the order in which callers
// arrived (a ticket lock), so that with more Forward threads than the pipeline has room for,
// no thread is passed over again and again. A waiter spins briefly, then sleeps until the
// holder before it lets go; the holder wakes only the waiters that may be next.
// Meets BasicLockable, for std::lock_guard.

#include <atomic>
#include <cstdint>

namespace ZM {

class FairLaunchLock {
public:
    FairLaunchLock() = default;
    FairLaunchLock(const FairLaunchLock&) = delete;
    FairLaunchLock& operator=(const FairLaunchLock&) = delete;

    void lock() noexcept;
    // REQUIRES: the calling thread holds the lock.
    void unlock() noexcept;
    // In the child of a fork made while the calling thread held the lock: the tickets of
    // threads the child does not have would never be served, so they are forgotten.
    // REQUIRES: the calling thread holds the lock.
    void forget_waiters_in_child() noexcept;

private:
    // Sleepers wait on the slot of their ticket; tickets that share a slot only wake each
    // other spuriously.
    static constexpr uint32_t kSlots = 64;
    struct alignas(64) Slot {
        std::atomic<uint32_t> generation{0};  // bumped to wake the slot's sleepers
        std::atomic<uint32_t> sleepers{0};
    };

    void sleep_until_served(uint32_t ticket) noexcept;

    alignas(64) std::atomic<uint32_t> m_next_ticket{0};
    alignas(64) std::atomic<uint32_t> m_serving{0};
    Slot m_slots[kSlots];
};

}  // namespace ZM
