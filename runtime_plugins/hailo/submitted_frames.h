#pragma once

// The frames an agent has submitted whose Forward calls have not yet seen them end, and a wait
// for their number to drop. Forward waits here until the pipeline can have room before it asks
// the runtime for room: the runtime's completion thread then seldom finds a thread asleep in
// that request to wake, a wake-up it would otherwise pay for at every frame while it is the
// pipeline's bottleneck. The Forward thread that sees its frame end wakes the waiter instead.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace ZM {

// A cache line of its own: every Forward writes it twice.
class alignas(64) SubmittedFrames {
public:
    using Clock = std::chrono::steady_clock;

    void started() noexcept { m_count.fetch_add(1); }
    void ended() noexcept;

    // Waits until no more than `limit` frames are in flight: a short spin, then asleep until a
    // frame ends. False when `deadline` came first.
    bool wait_until_at_most(uint32_t limit, Clock::time_point deadline) noexcept;

    // Counts one submitted frame out when it leaves scope.
    class CountOut {
    public:
        explicit CountOut(SubmittedFrames& frames) noexcept : m_frames(frames) {}
        ~CountOut() { m_frames.ended(); }
        CountOut(const CountOut&) = delete;
        CountOut& operator=(const CountOut&) = delete;

    private:
        SubmittedFrames& m_frames;
    };

    // In a forked child: the frames counted belong to threads the child does not have.
    void restart_in_child() noexcept {
        m_count.store(0);
        m_sleepers.store(0);
    }

private:
    std::atomic<uint32_t> m_count{0};
    std::atomic<uint32_t> m_sleepers{0};
};

}  // namespace ZM
