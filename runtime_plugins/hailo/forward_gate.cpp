// The forward gate's waits, out of Forward's way: they run only while a Configure or a fork holds
// the gate closed.
#include "forward_gate.h"

namespace ZM {

void ForwardGate::enter_when_open() noexcept {
    // Counted as waiting before the count inside is taken back, so that a closer or the agent's
    // destructor never sees the call nowhere; open() wakes while any call waits.
    m_waiting.fetch_add(1);
    Futex::NoSleepers counted_in_waiting;
    do {
        leave();  // and wake the closer, should this call have been the last one counted
        Futex::spin_then_wait(m_state, counted_in_waiting,
                              [&] { return (m_state.load() & kClosed) == 0; });
    } while ((m_state.fetch_add(1) & kClosed) != 0);
    m_waiting.fetch_sub(1);
}

void ForwardGate::open() noexcept {
    m_state.fetch_and(~kClosed);
    if (m_waiting.load() != 0) {
        Futex::wake_all(m_state);
    }
}

bool ForwardGate::wait_until_empty(Clock::time_point deadline) noexcept {
    if (Futex::spin([&] { return calls_inside() == 0; })) {
        return true;
    }
    // leave() wakes when the last call goes out of the closed gate. The test reads the very
    // value the sleep expects: a call that came in and went out again between a test and the
    // sleep would leave the word as it was, with its wake-up already spent.
    for (;;) {
        const uint32_t seen = m_state.load();
        if ((seen & ~kClosed) == 0) {
            return true;
        }
        if (deadline != Clock::time_point::max() && Clock::now() >= deadline) {
            return false;
        }
        Futex::wait_until(m_state, seen, deadline);
    }
}

}  // namespace ZM
