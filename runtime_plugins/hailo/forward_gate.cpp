// The forward gate's waits, out of Forward's way: they run only while a Configure or a fork holds
// the gate closed.
#include "forward_gate.h"

namespace ZM {

void ForwardGate::enter_when_open() noexcept {
    // Counted as waiting before the count inside is taken back, so that a closer or the agent's
    // destructor never sees the call nowhere; open() wakes while any call waits.
    m_waiting.fetch_add(1);
    do {
        leave();  // and wake the closer, should this call have been the last one counted
        Futex::wait_for_value(m_state, [](uint32_t state) { return (state & kClosed) == 0; });
    } while ((m_state.fetch_add(1) & kClosed) != 0);
    m_waiting.fetch_sub(1);
}

void ForwardGate::open() noexcept {
    m_state.fetch_and(~kClosed);
    if (m_waiting.load() != 0) {
        Futex::wake_all(m_state);
    }
}

// leave() wakes when the last call goes out of the closed gate. The test looks only at the value
// the sleep expects: a call that came in and went out again between a test and the sleep leaves
// the word as it was, with its wake-up already spent.
bool ForwardGate::wait_until_empty(Clock::time_point deadline) noexcept {
    return Futex::wait_for_value(
        m_state, [](uint32_t state) { return (state & ~kClosed) == 0; }, deadline);
}

}  // namespace ZM
