#pragma once

// Linux futex calls on a 32-bit atomic: waiting while it holds a value, and waking its waiters.
// No lock lives in user space, so a fork never copies one in a locked state.

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>

namespace ZM::Futex {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "a futex is the atomic's own word");

// Returns at once when the word no longer holds `expected`; wake-ups, the time-out (none when
// null), signals and spurious returns all lead back to the caller's test.
inline void wait(std::atomic<uint32_t>& word, uint32_t expected,
                 const timespec* timeout = nullptr) noexcept {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, timeout,
            nullptr, 0);
}

inline void wake_all(std::atomic<uint32_t>& word) noexcept {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
            nullptr, 0);
}

}  // namespace ZM::Futex
