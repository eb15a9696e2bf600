#pragma once

// Linux futex calls on a 32-bit atomic, and the one wait this code base builds on them:
// wait_for_value, a short spin and then asleep on the word until a waker changes it, or until a
// deadline. Every waiting primitive uses it, the ones that must time out through its deadline,
// and a wait for a condition nobody announces through poll_until, its form that ends on its own.
// No lock lives in user space, so a fork never copies one in a locked state.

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
constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

// What the spin costs: 1000 pauses, some 30 microseconds of one core where a pause lasts about
// 30 ns (this machine). A wait that ends within it spares the waiter and its waker a sleep and
// a wake-up, together some 5 to 50 microseconds of latency and a few of processor time; a wait
// that lasts longer pays those 30 microseconds once, then sleeps.
constexpr int kSpinPauses = 1000;

namespace detail {

// The system call beneath wait_for_value: asleep while the word holds `expected`, until an
// absolute `deadline` (kNoDeadline for none). Returns at once when the word no longer holds
// `expected`; wake-ups, the deadline, signals and spurious returns all lead back to the caller's
// test.
inline void sleep_while(std::atomic<uint32_t>& word, uint32_t expected,
                        Clock::time_point deadline) noexcept {
    if (deadline == kNoDeadline) {
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected,
                nullptr, nullptr, 0);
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

}  // namespace detail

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

// Spins until `ready()` holds, at most `pauses` pauses, testing it after every
// `pauses_per_test` of them; false when it did not.
template <typename Ready>
bool spin(Ready&& ready, int pauses = kSpinPauses, int pauses_per_test = 1) {
    for (int pause = 0; pause < pauses; ++pause) {
        if (pause % pauses_per_test == 0 && ready()) {
            return true;
        }
        __builtin_ia32_pause();
    }
    return false;
}

// When a wait spins: only before its first sleep; then again after every wake-up (for a waiter
// woken ahead of time, which then finds what it waits for within the spin); only after wake-ups
// (a waiter that knows it has long to wait, and that a wake-up brings near its end); or never
// (a wait that tests its condition once per round of a timed sleep).
enum class Spin { First, FirstAndAfterEveryWake, OnlyAfterWakes, Never };

// The wait: until `ready(value)` holds for a value `word` held, or until `deadline`; false when
// the deadline came first. Spins as `when` says, then sleeps among `sleepers` for as long as the
// word still holds the very value `ready` was given, so that a change after the test ends the
// sleep at once, even one undone again before the sleep (a count that came back to where it
// was): a `ready` that looks only at that value loses no wake-up however the word moves.
// REQUIRES: whoever can make `ready` true changes `word` and then wakes it, at least while
// `sleepers` has any; a `ready` that looks at other state too needs that state changed before
// the word. `ready` may take what it waits for (a lock) when it returns true; it is not called
// again after that.
template <typename Ready, typename SleeperCount = NoSleepers>
bool wait_for_value(std::atomic<uint32_t>& word, Ready&& ready,
                    Clock::time_point deadline = kNoDeadline, Spin when = Spin::First,
                    SleeperCount&& sleepers = SleeperCount()) {
    const auto ready_now = [&] { return ready(word.load()); };
    const bool spins_first = when == Spin::First || when == Spin::FirstAndAfterEveryWake;
    if (spins_first ? spin(ready_now) : ready_now()) {
        return true;
    }
    const bool spins_after_wakes =
        when == Spin::FirstAndAfterEveryWake || when == Spin::OnlyAfterWakes;
    sleepers.arrive();
    bool woken = false;
    bool in_time = true;
    for (;;) {
        const uint32_t value = word.load();
        if (ready(value)) {
            break;
        }
        if (woken && spins_after_wakes && spin(ready_now)) {
            break;
        }
        if (deadline != kNoDeadline && Clock::now() >= deadline) {
            in_time = false;
            break;
        }
        detail::sleep_while(word, value, deadline);
        woken = true;
    }
    sleepers.depart();
    return in_time;
}

// How poll_until tests: through a spin of `spin_pauses` pauses, after every `pauses_per_test` of
// them, then after every `nap`.
struct PollPace {
    int spin_pauses;
    int pauses_per_test;
    Clock::duration nap;
};

// For a condition no waker announces, such as another library's lock becoming free: tests
// `ready()` as `pace` says, each nap a timed wait that ends on its own, until it holds (true) or
// `deadline` comes (false).
template <typename Ready>
bool poll_until(Ready&& ready, const PollPace& pace, Clock::time_point deadline = kNoDeadline) {
    if (spin(ready, pace.spin_pauses, pace.pauses_per_test)) {
        return true;
    }
    std::atomic<uint32_t> unchanged{0};  // nobody wakes it: every sleep lasts its nap
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            return false;
        }
        const Clock::time_point nap_end = deadline - now > pace.nap ? now + pace.nap : deadline;
        wait_for_value(
            unchanged, [](uint32_t) { return false; }, nap_end, Spin::Never);
        if (ready()) {
            return true;
        }
    }
}

}  // namespace ZM::Futex
