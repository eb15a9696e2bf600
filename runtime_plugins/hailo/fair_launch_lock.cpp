#include "fair_launch_lock.h"

namespace ZM {

namespace {

int64_t now_ns() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               Futex::Clock::now().time_since_epoch())
        .count();
}

}  // namespace

void FairLaunchLock::wait_in_line() noexcept {
    const uint32_t ticket = m_next_ticket.fetch_add(1);
    Slot& slot = m_slots[ticket % kSlots];
    slot.arrived_ns.store(now_ns(), std::memory_order_relaxed);
    // First in line, it spins briefly on arrival and after each wake-up; behind others in line,
    // it would spin in vain before the holder that lets go of the lock wakes it.
    const bool first = m_first_in_line.load() == ticket;
    Futex::wait_for_value(
        slot.generation, [&](uint32_t) { return served(ticket); }, Futex::kNoDeadline,
        first ? Futex::Spin::FirstAndAfterEveryWake : Futex::Spin::OnlyAfterWakes, slot.sleepers);
    // Held now: the next ticket comes first, with nobody past it yet. It sleeps on until this
    // thread lets go: woken now, it would spin through a hold that mostly waits for room in the
    // pipeline, a core's worth of spinning at 8 threads.
    m_first_in_line.store(ticket + 1);
    m_passed_by = 0;
}

void FairLaunchLock::wake_sleepers(Slot& slot) noexcept {
    if (slot.sleepers.any()) {
        slot.generation.fetch_add(1);
        Futex::wake_all(slot.generation);
    }
}

bool FairLaunchLock::served(uint32_t ticket) noexcept {
    if (m_first_in_line.load() != ticket) {
        return false;
    }
    if (m_handed_over.load() != 0) {
        m_handed_over.store(0, std::memory_order_relaxed);
        return true;
    }
    // Looked at before the exchange, which would take the line from the holder on every spin.
    uint32_t free = 0;
    return m_held.load() == 0 && m_held.compare_exchange_strong(free, 1);
}

bool FairLaunchLock::first_in_line_is_due(uint32_t first) const noexcept {
    if (m_passed_by >= kMaxPassedBy) {
        return true;
    }
    const int64_t waited =
        now_ns() - m_slots[first % kSlots].arrived_ns.load(std::memory_order_relaxed);
    return waited >= std::chrono::nanoseconds(kLongestWaitInLine).count();
}

void FairLaunchLock::unlock() noexcept {
    const uint32_t first = m_first_in_line.load(std::memory_order_relaxed);
    Slot& slot = m_slots[first % kSlots];
    if (m_next_ticket.load() != first && first_in_line_is_due(first)) {
        m_handed_over.store(1);
    } else {
        m_held.store(0);
        // Sequentially consistent, after the release: a thread that joins the line from here
        // on finds the lock free itself, one that joined before is seen here.
        if (m_next_ticket.load() == first) {
            return;
        }
    }
    wake_sleepers(slot);
}

void FairLaunchLock::restart_in_child() noexcept {
    m_next_ticket.store(m_first_in_line.load());
    m_handed_over.store(0);
    m_passed_by = 0;
    m_held.store(0);
    for (Slot& slot : m_slots) {
        slot.sleepers.forget();
    }
}

}  // namespace ZM
