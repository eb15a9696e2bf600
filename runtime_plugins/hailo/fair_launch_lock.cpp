#include "fair_launch_lock.h"

#include <new>

namespace ZM {

namespace {

int64_t now_ns() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               Futex::Clock::now().time_since_epoch())
        .count();
}

// How a thread without a place in line tries again: as lock_for_fork does.
constexpr Futex::PollPace kPlacelessPace{Futex::kSpinPauses, 1, std::chrono::microseconds(50)};

}  // namespace

void FairLaunchLock::wait_in_line() noexcept {
    // Nobody in line: the holder is likely to let go soon, and this thread to come first.
    if (m_in_line.load(std::memory_order_relaxed) == 0 && Futex::spin([&] { return try_take(); })) {
        count_barging();
        return;
    }
    uint32_t place = 0;
    try {
        place = m_places.take();
    } catch (const std::bad_alloc&) {
        wait_without_place();
        return;
    }
    wait_in_place(place);
    m_places.give_back(place);
}

void FairLaunchLock::wait_in_place(uint32_t index) noexcept {
    Place& place = m_places.at(index);
    place.word.store(kWait, std::memory_order_relaxed);
    place.next = kNobody;
    place.joined_ns = now_ns();
    lock_line();
    if (m_last == kNobody) {
        m_first = index + 1;
    } else {
        m_places.at(m_last - 1).next = index + 1;
    }
    m_last = index + 1;
    m_in_line.fetch_add(1);
    const bool first = m_first == index + 1;
    unlock_line();

    // First in line, it tries at once: a holder that let go before this thread joined saw
    // nobody to call. Behind others, it sleeps until the holder that lets go calls it, which
    // only happens once it is first. Called to try and beaten by a barger, it spins before it
    // sleeps again, for the barger's hold may be short; it does not spin before it is called,
    // for the hold it waits behind then mostly waits for room in the pipeline.
    bool held = first && try_take();
    bool called = false;
    while (!held) {
        Futex::wait_for_value(
            place.word,
            [&](uint32_t call) {
                held = call == kWait && called && try_take();
                return call != kWait || held;
            },
            Futex::kNoDeadline, called ? Futex::Spin::First : Futex::Spin::Never, place.sleepers);
        if (held) {
            break;
        }
        called = true;
        const uint32_t call = place.word.exchange(kWait);
        held = call == kHandedOver || try_take();
    }

    // Held now: the next in line comes first, with nobody past it yet. It sleeps on until this
    // thread lets go.
    lock_line();
    m_first = place.next;
    if (m_first == kNobody) {
        m_last = kNobody;
    }
    m_in_line.fetch_sub(1, std::memory_order_relaxed);
    unlock_line();
    m_passed_by = 0;
}

void FairLaunchLock::wait_without_place() noexcept {
    Futex::poll_until([&] { return try_take(); }, kPlacelessPace);
    count_barging();
}

bool FairLaunchLock::first_in_line_is_due(const Place& first) const noexcept {
    if (m_passed_by >= kMaxPassedBy) {
        return true;
    }
    const int64_t waited = now_ns() - first.joined_ns;
    return waited >= std::chrono::nanoseconds(kLongestWaitInLine).count();
}

void FairLaunchLock::unlock() noexcept {
    // Sequentially consistent, like the joining thread's count and its try: either this test
    // sees it in line, or its try finds the lock free. Let go then, the lock cannot be handed
    // over any more; the first in line is only called to try.
    bool let_go = false;
    if (m_in_line.load() == 0) {
        m_held.store(0);
        if (m_in_line.load() == 0) {
            return;
        }
        let_go = true;
    }
    lock_line();
    if (m_first == kNobody) {
        if (!let_go) {
            m_held.store(0);
        }
        unlock_line();
        return;
    }
    Place& first = m_places.at(m_first - 1);
    if (!let_go && first_in_line_is_due(first)) {
        first.word.store(kHandedOver);
    } else {
        if (!let_go) {
            m_held.store(0);
        }
        first.word.store(kTry);
    }
    unlock_line();
    // Past the line's lock the place may have been left, even taken again by another thread:
    // the wake-up then only makes that thread test its word.
    if (first.sleepers.any()) {
        Futex::wake_all(first.word);
    }
}

void FairLaunchLock::lock_line() noexcept {
    const auto take_line = [&](uint32_t locked) {
        uint32_t free = 0;
        return locked == 0 && m_line_locked.compare_exchange_strong(free, 1);
    };
    if (!take_line(m_line_locked.load(std::memory_order_relaxed))) {
        Futex::wait_for_value(m_line_locked, take_line, Futex::kNoDeadline, Futex::Spin::First,
                              m_line_sleepers);
    }
}

void FairLaunchLock::unlock_line() noexcept {
    m_line_locked.store(0);
    if (m_line_sleepers.any()) {
        Futex::wake_all(m_line_locked);
    }
}

void FairLaunchLock::restart_in_child() noexcept {
    m_held.store(0);
    m_passed_by = 0;
    m_in_line.store(0);
    m_line_locked.store(0);
    m_line_sleepers.forget();
    m_first = kNobody;
    m_last = kNobody;
}

}  // namespace ZM
