// Sleeping and waking for recording threads that wait, on futexes: no lock that a fork could
// copy in its locked state, and a wake costs the writer nothing while nobody sleeps.
#include "trace_recording_wait.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <thread>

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

void futex_wait(std::atomic<uint32_t>& word, uint32_t value, unsigned round) {
    const timespec timeout = sleep_time(round);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, &timeout,
            nullptr, 0);
}

void futex_wake_all(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
            nullptr, 0);
}

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "a futex is the atomic's own word");

}  // namespace

void yield_processor() { std::this_thread::yield(); }

uint32_t begin_room_sleep() {
    const uint32_t seen = room_epoch.load();
    room_sleepers.fetch_add(1);
    return seen;
}

void room_sleep(uint32_t seen, unsigned round) { futex_wait(room_epoch, seen, round); }

void end_room_sleep() { room_sleepers.fetch_sub(1); }

void wake_room_waiters() {
    // Sequentially consistent, like the sleepers' count and their look at the read positions:
    // either this load sees a sleeper, or that sleeper's look sees the room freed before it.
    if (room_sleepers.load() == 0)
        return;
    room_epoch.fetch_add(1);
    futex_wake_all(room_epoch);
}

void sleep_while_equal(std::atomic<uint32_t>& word, uint32_t value, unsigned round) {
    futex_wait(word, value, round);
}

void wake_word(std::atomic<uint32_t>& word) { futex_wake_all(word); }

}  // namespace ZMTrace
