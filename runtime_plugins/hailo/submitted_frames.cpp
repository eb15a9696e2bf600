#include "submitted_frames.h"

#include "zm_futex.h"

namespace ZM {

void SubmittedFrames::ended() noexcept {
    m_count.fetch_sub(1);
    if (m_sleepers.any()) {
        Futex::wake_all(m_count);
    }
}

// The launch lock's holder waits here for about a frame's time when the device is the
// bottleneck: it sleeps at once rather than spin through it, and the callback that counts the
// frame out wakes it.
bool SubmittedFrames::wait_until_at_most(uint32_t limit, Clock::time_point deadline) noexcept {
    return Futex::wait_for_value(
        m_count,
        [&](uint32_t count) { return static_cast<int32_t>(count) <= static_cast<int32_t>(limit); },
        deadline, Futex::Spin::OnlyAfterWakes, m_sleepers);
}

}  // namespace ZM
