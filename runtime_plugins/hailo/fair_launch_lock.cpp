#include "fair_launch_lock.h"

#include "zm_futex.h"

namespace ZM {

namespace {

// About 10 to 30 microseconds: long enough for a handover between two submissions that follow
// each other closely, short against a wait for room in the pipeline, which takes a frame's time.
constexpr int kSpins = 1000;

}  // namespace

void FairLaunchLock::lock() noexcept {
    const uint32_t ticket = m_next_ticket.fetch_add(1, std::memory_order_relaxed);
    for (int spin = 0; spin < kSpins; ++spin) {
        if (m_serving.load(std::memory_order_acquire) == ticket) {
            return;
        }
        __builtin_ia32_pause();
    }
    sleep_until_served(ticket);
}

void FairLaunchLock::sleep_until_served(uint32_t ticket) noexcept {
    Slot& slot = m_slots[ticket % kSlots];
    // Sequentially consistent with unlock(): either the holder sees this sleeper and wakes the
    // slot, or this thread sees the holder's new serving number and does not sleep.
    slot.sleepers.fetch_add(1);
    for (;;) {
        const uint32_t generation = slot.generation.load();
        if (m_serving.load() == ticket) {
            break;
        }
        Futex::wait(slot.generation, generation);
    }
    slot.sleepers.fetch_sub(1, std::memory_order_relaxed);
}

void FairLaunchLock::unlock() noexcept {
    // Only the holder writes m_serving.
    const uint32_t next = m_serving.load(std::memory_order_relaxed) + 1;
    m_serving.store(next);
    Slot& slot = m_slots[next % kSlots];
    if (slot.sleepers.load() != 0) {
        slot.generation.fetch_add(1);
        Futex::wake_all(slot.generation);
    }
}

void FairLaunchLock::forget_waiters_in_child() noexcept {
    m_next_ticket.store(m_serving.load() + 1);
    for (Slot& slot : m_slots) {
        slot.sleepers.store(0);
    }
}

}  // namespace ZM
