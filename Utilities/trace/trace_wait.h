#pragma once

// How recording threads wait for ring or arena room, or for the spin flag: a short spin, then
// sleep. The writer wakes the sleepers when it has freed room; every sleep also ends after at
// most about a millisecond and a half, because a facility's writer may be another module's (a
// host's), which wakes nobody here. The writer itself sleeps the same way while a fork passes.

#include <atomic>
#include <cstdint>

namespace ZMTrace {

// Rounds of a wait that only spin or yield before the sleeping ones.
constexpr unsigned kSpinRounds = 16;

// Round `round` of a wait for `ready()`: yields in the first rounds, later sleeps until the
// writer frees room, at most for a time that grows with the round. Returns at once when
// `ready()` already holds. REQUIRES: `ready` is cheap and changes nothing.
template <typename Ready>
void pause_for_room(unsigned round, Ready ready);

// Writer side: wakes every thread sleeping for room. Cheap when nobody sleeps.
// REQUIRES: called after the new read positions are stored.
void wake_room_waiters();

// Sleeps while `word` holds `value`, at most the round's time; wake_word ends it early.
void sleep_while_equal(std::atomic<uint32_t>& word, uint32_t value, unsigned round);
void wake_word(std::atomic<uint32_t>& word);

// --- internals of pause_for_room ---
uint32_t begin_room_sleep();
void room_sleep(uint32_t seen, unsigned round);
void end_room_sleep();
void yield_processor();

template <typename Ready>
void pause_for_room(unsigned round, Ready ready) {
    if (round < kSpinRounds) {
        yield_processor();
        return;
    }
    // Counted as a sleeper before `ready` is looked at again, so that a writer that frees room
    // after that look sees the sleeper and wakes it.
    const uint32_t seen = begin_room_sleep();
    if (!ready())
        room_sleep(seen, round);
    end_room_sleep();
}

}  // namespace ZMTrace
