// The count of submitted frames: the wait for it to drop returns at once, sleeps until a frame
// ends, or gives up at its deadline; no end is missed however the threads interleave.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "submitted_frames.h"
#include "thread_state.h"

namespace {

using namespace std::chrono_literals;
using ZM::SubmittedFrames;

SubmittedFrames::Clock::time_point in(SubmittedFrames::Clock::duration time) {
    return SubmittedFrames::Clock::now() + time;
}

// Exactly `count` submitted frames, as a waiter that has no time to wait sees it.
void expect_in_flight(SubmittedFrames& frames, uint32_t count) {
    const auto now = SubmittedFrames::Clock::time_point::min();
    EXPECT_TRUE(frames.wait_until_at_most(count, now));
    if (count > 0) {
        EXPECT_FALSE(frames.wait_until_at_most(count - 1, now));
    }
}

void start(SubmittedFrames& frames, int count) {
    for (int i = 0; i < count; ++i) {
        frames.started();
    }
}

TEST(SubmittedFrames, WaitReturnsAtOnceWithinTheLimitAndGivesUpAtItsDeadline) {
    SubmittedFrames frames;
    start(frames, 3);
    expect_in_flight(frames, 3);
    const auto before = SubmittedFrames::Clock::now();
    EXPECT_FALSE(frames.wait_until_at_most(2, in(30ms)));
    EXPECT_GE(SubmittedFrames::Clock::now() - before, 30ms);
    frames.ended();
    expect_in_flight(frames, 2);
}

TEST(SubmittedFrames, WaiterSleepsUntilEnoughFramesEnd) {
    SubmittedFrames frames;
    start(frames, 4);
    std::atomic<pid_t> tid{0};
    std::atomic<bool> in_time{false};
    std::thread waiter([&] {
        tid = zm_test::this_thread_id();
        in_time = frames.wait_until_at_most(1, in(60s));
    });
    while (tid == 0) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(zm_test::sleeps_soon(tid)) << "the waiter keeps spinning";
    frames.ended();
    frames.ended();
    // Woken by each end, it sleeps again while more than one frame is in flight.
    ASSERT_TRUE(zm_test::sleeps_soon(tid));
    EXPECT_FALSE(in_time.load());
    frames.ended();
    waiter.join();
    EXPECT_TRUE(in_time.load());
    expect_in_flight(frames, 1);
}

// Frames end on other threads just as the waiter goes to sleep: a lost wake-up would keep it
// asleep until its deadline, far beyond the test's limit.
TEST(SubmittedFrames, NoEndIsMissedUnderRaces) {
    constexpr int kRounds = 1000;
    SubmittedFrames frames;
    for (int round = 0; round < kRounds; ++round) {
        start(frames, 2);
        std::thread first([&] { frames.ended(); });
        std::thread second([&] { frames.ended(); });
        ASSERT_TRUE(frames.wait_until_at_most(0, in(60s))) << "round " << round;
        first.join();
        second.join();
    }
}

TEST(SubmittedFrames, ChildStartsWithNoFrameInFlight) {
    SubmittedFrames frames;
    start(frames, 2);
    frames.restart_in_child();
    expect_in_flight(frames, 0);
    // The callback of a frame the parent submitted may still come: it must not wrap the count
    // into a huge one that every wait would sit out to its deadline.
    frames.ended();
    EXPECT_TRUE(frames.wait_until_at_most(0, SubmittedFrames::Clock::time_point::min()));
    frames.started();
    expect_in_flight(frames, 0);
}

}  // namespace
