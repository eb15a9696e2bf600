// The frame gate's waits, out of Forward's way: they run only while a Configure or a fork holds
// the gate closed.
#include "forward_gate.h"

#include <thread>

namespace ZM {

namespace {

// Short against a configuration (milliseconds to seconds), long enough not to keep a core busy.
constexpr auto kPollInterval = std::chrono::microseconds(200);

}  // namespace

void ForwardGate::enter_when_open() noexcept {
    m_waiting.fetch_add(1);
    do {
        m_state.fetch_sub(1);
        while ((m_state.load() & kClosed) != 0) {
            std::this_thread::sleep_for(kPollInterval);
        }
    } while ((m_state.fetch_add(1) & kClosed) != 0);
    m_waiting.fetch_sub(1);
}

bool ForwardGate::wait_until_empty(Clock::time_point deadline) const noexcept {
    while (calls_inside() != 0) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

}  // namespace ZM
