#include "submitted_frames.h"

#include <ctime>

#include "zm_futex.h"

namespace ZM {

namespace {

// 1000 pauses, some 30 microseconds where a pause lasts 30 ns: a frame that ends while the
// waiter spins spares both of them a wake-up; a longer wait, for a slow frame, sleeps.
constexpr int kSpins = 1000;

timespec until(SubmittedFrames::Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
        deadline - SubmittedFrames::Clock::now());
    const int64_t nanoseconds = left.count() > 0 ? left.count() : 0;
    return {static_cast<time_t>(nanoseconds / 1000000000),
            static_cast<long>(nanoseconds % 1000000000)};
}

}  // namespace

void SubmittedFrames::ended() noexcept {
    // Sequentially consistent with the waiter: either it sees the new count, or this thread
    // sees it asleep and wakes it.
    m_count.fetch_sub(1);
    if (m_sleepers.load() != 0) {
        Futex::wake_all(m_count);
    }
}

bool SubmittedFrames::wait_until_at_most(uint32_t limit, Clock::time_point deadline) noexcept {
    for (int spin = 0; spin < kSpins; ++spin) {
        if (m_count.load(std::memory_order_acquire) <= limit) {
            return true;
        }
        __builtin_ia32_pause();
    }
    m_sleepers.fetch_add(1);
    bool in_time = true;
    for (;;) {
        const uint32_t count = m_count.load();
        if (count <= limit) {
            break;
        }
        if (Clock::now() >= deadline) {
            in_time = false;
            break;
        }
        const timespec timeout = until(deadline);
        Futex::wait(m_count, count, &timeout);
    }
    m_sleepers.fetch_sub(1, std::memory_order_relaxed);
    return in_time;
}

}  // namespace ZM
