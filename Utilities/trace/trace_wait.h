#pragma once

// How recording threads wait for ring or arena room, or for the spin flag: a few rounds that
// yield, then timed sleeps in the code base's one wait, ZM::Futex::wait_for_value. The writer
// wakes the sleepers when it has freed room; every sleep also ends on its own after at most about
// a millisecond and a half, because a facility's writer may be another module's (a host's),
// which wakes nobody here.

#include <atomic>
#include <cstdint>

#include "zm_futex.h"

namespace ZMTrace {

// Rounds of a wait that only yield before the sleeping ones.
constexpr unsigned kSpinRounds = 16;

// What the writer changes and wakes once it has freed room: the epoch, advanced by every wake,
// and the sleepers, so that a wake costs nothing while nobody sleeps.
struct RoomSignal {
    std::atomic<uint32_t> epoch{0};
    ZM::Futex::Sleepers sleepers;
};
extern RoomSignal room_signal;

// The longest sleep of round `round`: 50 us in the first sleeping round, doubling up to 1.6 ms.
// A waiter that nobody wakes costs a few microseconds of processor time per sleep, well below
// one percent of a core.
ZM::Futex::Clock::duration room_sleep_time(unsigned round);

void yield_processor();

// Round `round` of a wait for `ready()`: yields in the first rounds, later sleeps until the
// writer frees room, at most for the round's time. Returns at once when `ready()` already holds.
// REQUIRES: `ready` is cheap and changes nothing.
template <typename Ready>
void pause_for_room(unsigned round, Ready ready) {
    if (round < kSpinRounds) {
        yield_processor();
        return;
    }
    // The wait counts this thread among the sleepers before it looks at `ready` again, so that
    // a writer that frees room after that look sees the sleeper and wakes it.
    ZM::Futex::wait_for_value(
        room_signal.epoch, [&](uint32_t) { return ready(); },
        ZM::Futex::Clock::now() + room_sleep_time(round), ZM::Futex::Spin::Never,
        room_signal.sleepers);
}

// Writer side: wakes every thread sleeping for room. Cheap when nobody sleeps.
// REQUIRES: called after the new read positions are stored.
void wake_room_waiters();

}  // namespace ZMTrace
