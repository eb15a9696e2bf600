#pragma once

// Linux futex calls on a 32-bit atomic, and the one way this code base waits on them: a short
// spin, then sleep. No lock lives in user space, so a fork never copies one in a locked state.

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>

namespace ZM::Futex {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "a futex is the atomic's own word");

// The clock of every deadline here: CLOCK_MONOTONIC, which absolute futex time-outs use too.
using Clock = std::chrono::steady_clock;

// What the spin costs: 1000 pauses, some 30 microseconds of one core where a pause lasts about
// 30 ns (this machine). A wait that ends within it spares the waiter and its waker a sleep and
// a wake-up, together some 5 to 50 microseconds of latency and a few of processor time; a wait
// that lasts longer pays those 30 microseconds once, then sleeps.
constexpr int kSpinPauses = 1000;

// Returns at once when the word no longer holds `expected`; wake-ups, the time-out (none when
// null), signals and spurious returns all lead back to the caller's test.
inline void wait(std::atomic<uint32_t>& word, uint32_t expected,
                 const timespec* timeout = nullptr) noexcept {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, timeout,
            nullptr, 0);
}

// As wait, until an absolute `deadline` (Clock::time_point::max() for none).
inline void wait_until(std::atomic<uint32_t>& word, uint32_t expected,
                       Clock::time_point deadline) noexcept {
    if (deadline == Clock::time_point::max()) {
        wait(word, expected);
        return;
    }
    const auto since_epoch =
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    const int64_t nanoseconds = since_epoch > 0 ? since_epoch : 0;
    const timespec until{static_cast<time_t>(nanoseconds / 1000000000),
                         static_cast<long>(nanoseconds % 1000000000)};
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_BITSET_PRIVATE, expected,
            &until, nullptr, FUTEX_BITSET_MATCH_ANY);
}

inline void wake_all(std::atomic<uint32_t>& word) noexcept {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
            nullptr, 0);
}

// The threads asleep on a word, so that a waker pays for a wake-up only when one sleeps. The
// waker makes its change first and then asks any(), both sequentially consistent: either it
// sees the sleeper, or the sleeper's test after arrive() sees the change.
class Sleepers {
public:
    void arrive() noexcept { m_count.fetch_add(1); }
    void depart() noexcept { m_count.fetch_sub(1, std::memory_order_relaxed); }
    bool any() const noexcept { return m_count.load() != 0; }
    // In a forked child: the sleepers were other threads, which the child does not have.
    void forget() noexcept { m_count.store(0); }

private:
    std::atomic<uint32_t> m_count{0};
};

// For waits whose waker wakes whenever it makes its change.
struct NoSleepers {
    void arrive() noexcept {}
    void depart() noexcept {}
};

// Spins until `ready()` holds, at most kSpinPauses pauses; false when it did not.
template <typename Ready>
bool spin(Ready&& ready) {
    for (int pause = 0; pause < kSpinPauses; ++pause) {
        if (ready()) {
            return true;
        }
        __builtin_ia32_pause();
    }
    return false;
}

// When a wait spins: only before its first sleep; then again after every wake-up (for a waiter
// woken ahead of time, which then finds what it waits for within the spin); or only after
// wake-ups (a waiter that knows it has long to wait, and that a wake-up brings near its end).
enum class Spin { First, FirstAndAfterEveryWake, OnlyAfterWakes };

// Waits until `ready()` holds: spins, then sleeps on `word` among `sleepers` until a waker
// changes the word and wakes it, or until `deadline`. False when the deadline came first.
// REQUIRES: whoever makes `ready()` true then changes `word` (or `ready()` reads `word`), and
// wakes it when `sleepers` has any. `ready` may take what it waits for (a lock) when it returns
// true; it is not called again after that. A word that can come back to a value it held (a
// count) can lose a wake-up that lands between the test and the sleep: such a wait either has a
// deadline or tests the value it sleeps on (ForwardGate::wait_until_empty).
template <typename Ready, typename SleeperCount>
bool spin_then_wait(std::atomic<uint32_t>& word, SleeperCount& sleepers, Ready&& ready,
                    Clock::time_point deadline = Clock::time_point::max(),
                    Spin when = Spin::First) {
    if (when == Spin::OnlyAfterWakes ? ready() : spin(ready)) {
        return true;
    }
    sleepers.arrive();
    bool woken = false;
    bool in_time = true;
    for (;;) {
        // Read before the test: a change after the test leaves the word unlike `seen`, and the
        // sleep returns at once.
        const uint32_t seen = word.load();
        if (ready()) {
            break;
        }
        if (woken && when != Spin::First && spin(ready)) {
            break;
        }
        if (deadline != Clock::time_point::max() && Clock::now() >= deadline) {
            in_time = false;
            break;
        }
        wait_until(word, seen, deadline);
        woken = true;
    }
    sleepers.depart();
    return in_time;
}

}  // namespace ZM::Futex
