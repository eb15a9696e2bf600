#pragma once

// The frames an agent has submitted whose completion callbacks have not yet run, and a wait for
// their number to drop.
//
// Invariant: the count is never below the number of frames the runtime still holds for this
// agent, because a frame is counted in before it is submitted and counted out by its callback,
// which the runtime calls once the frame has left its queue. The holder of the launch lock waits
// here until the pipeline can have room before it asks the runtime for room, which it then finds
// at once; the callback wakes it, so a frame's end reaches it without waiting for the frame's own
// Forward to wake up. The count is read as signed: in a forked child, restarted at zero, a
// callback of a frame the parent submitted only takes it below zero, which lets waits pass where
// the runtime's own wait still decides.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "zm_futex.h"

namespace ZM {

// A cache line of its own: every frame writes it twice.
class alignas(64) SubmittedFrames {
public:
    using Clock = Futex::Clock;

    void started() noexcept { m_count.fetch_add(1); }
    void ended() noexcept;

    // Waits until no more than `limit` frames are submitted and not yet called back: asleep
    // until a frame ends. False when `deadline` came first.
    bool wait_until_at_most(uint32_t limit, Clock::time_point deadline) noexcept;

    // In a forked child: the frames counted are the parent's.
    void restart_in_child() noexcept {
        m_count.store(0);
        m_sleepers.forget();
    }

private:
    std::atomic<uint32_t> m_count{0};
    Futex::Sleepers m_sleepers;
};

}  // namespace ZM
