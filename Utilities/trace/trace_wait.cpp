// Sleeping and waking for recording threads that wait, on futexes: no lock that a fork could
// copy in its locked state, and a wake costs the writer nothing while nobody sleeps.
#include "trace_wait.h"

#include <time.h>

#include <thread>

#include "zm_futex.h"

namespace ZMTrace {
namespace {

// Advanced by every wake, so that a sleeper whose look at the ring came before the wake does
// not sleep through it.
std::atomic<uint32_t> room_epoch{0};
std::atomic<uint32_t> room_sleepers{0};

// 50 us in the first sleeping round, doubling up to 1.6 ms: a waiter that nobody wakes costs
// a few microseconds of processor time per sleep, well below one percent of a core.
timespec sleep_time(unsigned round) {
    const unsigned doublings = round > kSpinRounds ? round - kSpinRounds : 0;
    const long nanoseconds = 50000L << (doublings < 5 ? doublings : 5);
    return timespec{0, nanoseconds};
}

void sleep_a_round(std::atomic<uint32_t>& word, uint32_t value, unsigned round) {
    const timespec timeout = sleep_time(round);
    ZM::Futex::wait(word, value, &timeout);
}

}  // namespace

void yield_processor() { std::this_thread::yield(); }

uint32_t begin_room_sleep() {
    const uint32_t seen = room_epoch.load();
    room_sleepers.fetch_add(1);
    return seen;
}

void room_sleep(uint32_t seen, unsigned round) { sleep_a_round(room_epoch, seen, round); }

void end_room_sleep() { room_sleepers.fetch_sub(1); }

void wake_room_waiters() {
    // Sequentially consistent, like the sleepers' count and their look at the read positions:
    // either this load sees a sleeper, or that sleeper's look sees the room freed before it.
    if (room_sleepers.load() == 0)
        return;
    room_epoch.fetch_add(1);
    ZM::Futex::wake_all(room_epoch);
}

void sleep_while_equal(std::atomic<uint32_t>& word, uint32_t value, unsigned round) {
    sleep_a_round(word, value, round);
}

void wake_word(std::atomic<uint32_t>& word) { ZM::Futex::wake_all(word); }

}  // namespace ZMTrace
