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
    // leave() wakes when the last call goes out of the closed gate.
    Futex::NoSleepers woken_by_the_last_call;
    return Futex::spin_then_wait(
        m_state, woken_by_the_last_call, [&] { return calls_inside() == 0; }, deadline);
}

}  // namespace ZM
