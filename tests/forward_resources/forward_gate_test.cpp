// The forward gate on its own: calls held while it is closed, the bounded wait for the calls
// inside, and the fresh start in a forked child.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "forward_gate.h"
#include "thread_state.h"

namespace {

using namespace std::chrono_literals;
using ZM::ForwardGate;

TEST(ForwardGate, ClosedGateHoldsCallersUntilItOpens) {
    ForwardGate gate(false);
    std::atomic<bool> entered{false};
    std::atomic<pid_t> tid{0};
    std::thread caller([&] {
        tid = zm_test::this_thread_id();
        ZM::ForwardGate::Pass inside(gate);
        entered = true;
    });
    while (tid == 0) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(zm_test::sleeps_soon(tid)) << "the caller keeps polling or spinning";
    EXPECT_EQ(gate.calls_waiting(), 1u);
    EXPECT_EQ(gate.calls_inside(), 0u);
    EXPECT_FALSE(entered.load());
    gate.open();
    caller.join();
    EXPECT_TRUE(entered.load());
    EXPECT_EQ(gate.calls_waiting(), 0u);
    EXPECT_EQ(gate.calls_inside(), 0u);
}

TEST(ForwardGate, WaitForTheCallsInsideEndsAtItsDeadline) {
    ForwardGate gate(true);
    gate.enter();
    EXPECT_TRUE(gate.close());
    EXPECT_FALSE(gate.close());  // already closed
    EXPECT_FALSE(gate.wait_until_empty(ForwardGate::Clock::now() + 20ms));
    std::thread leaving([&] {
        std::this_thread::sleep_for(20ms);
        gate.leave();
    });
    EXPECT_TRUE(gate.wait_until_empty(ForwardGate::Clock::time_point::max()));
    leaving.join();
}

// Calls go in and out, and wait at the gate, just as it closes and opens: a lost wake-up would
// keep the closer or a caller asleep for good.
TEST(ForwardGate, NoWakeUpIsLostWhileCallsRaceTheGate) {
    constexpr int kRounds = 2000;
    ForwardGate gate(true);
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for (int i = 0; i < 3; ++i) {
        callers.emplace_back([&] {
            while (!stop.load()) {
                ForwardGate::Pass pass(gate);
            }
        });
    }
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_TRUE(gate.close());
        ASSERT_TRUE(gate.wait_until_empty(ForwardGate::Clock::now() + 60s)) << "round " << round;
        gate.open();
    }
    stop = true;
    for (std::thread& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(gate.calls_inside(), 0u);
    EXPECT_EQ(gate.calls_waiting(), 0u);
}

TEST(ForwardGate, ChildStartsWithNobodyInsideOrWaiting) {
    for (const bool open : {true, false}) {
        ForwardGate gate(true);
        gate.enter();
        gate.close();
        gate.restart_in_child(open);
        EXPECT_EQ(gate.calls_inside(), 0u);
        EXPECT_EQ(gate.close(), open);
    }
}

}  // namespace
