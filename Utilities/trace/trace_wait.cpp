// Sleeping and waking for recording threads that wait, on futexes: no lock that a fork could
// copy in its locked state, and a wake costs the writer nothing while nobody sleeps.
#include "trace_wait.h"

#include <thread>

namespace ZMTrace {

RoomSignal room_signal;

ZM::Futex::Clock::duration room_sleep_time(unsigned round) {
    const unsigned doublings = round > kSpinRounds ? round - kSpinRounds : 0;
    return std::chrono::microseconds(50) * (1u << (doublings < 5 ? doublings : 5));
}

void yield_processor() { std::this_thread::yield(); }

void wake_room_waiters() {
    // Sequentially consistent, like the sleepers' count and their look at the read positions:
    // either this look sees a sleeper, or that sleeper's look sees the room freed before it.
    if (!room_signal.sleepers.any())
        return;
    room_signal.epoch.fetch_add(1);
    ZM::Futex::wake_all(room_signal.epoch);
}

}  // namespace ZMTrace
