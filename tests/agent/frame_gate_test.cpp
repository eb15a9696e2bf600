// The frame gate on its own: callers held while it is closed, the bounded wait for the frames
// inside, and the fresh start in a forked child.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "forward_gate.h"

namespace {

using namespace std::chrono_literals;
using ZM::ForwardGate;

TEST(ForwardGate, ClosedGateHoldsCallersUntilItOpens) {
    ForwardGate gate(false);
    std::atomic<bool> entered{false};
    std::thread caller([&] {
        ZM::ForwardGate::Pass inside(gate);
        entered = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Waits until the caller has reached the gate. Otherwise entered could be false merely because
    // the thread had not started yet.
    while (gate.calls_waiting() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(gate.calls_waiting(), 1u);
    EXPECT_EQ(gate.calls_inside(), 0u);
    EXPECT_FALSE(entered.load());
    gate.open();
    // After the join the Pass has been destroyed, so the count inside is back to 0.
    caller.join();
    EXPECT_TRUE(entered.load());
    EXPECT_EQ(gate.calls_waiting(), 0u);
    EXPECT_EQ(gate.calls_inside(), 0u);
}

TEST(ForwardGate, WaitForTheFramesInsideEndsAtItsDeadline) {
    ForwardGate gate(true);
    gate.enter();
    EXPECT_TRUE(gate.close());
    EXPECT_FALSE(gate.close());  // already closed
    // The call that entered has not left, so the wait can end only by its deadline and returns
    // false.
    EXPECT_FALSE(gate.wait_until_empty(ForwardGate::Clock::now() + 20ms));
    std::thread leaving([&] {
        std::this_thread::sleep_for(20ms);
        gate.leave();
    });
    // With no practical deadline, it is leave() on the other thread that ends this wait.
    EXPECT_TRUE(gate.wait_until_empty(ForwardGate::Clock::time_point::max()));
    leaving.join();
}

TEST(ForwardGate, ChildStartsWithNobodyInsideOrWaiting) {
    for (const bool open : {true, false}) {
        ForwardGate gate(true);
        gate.enter();
        gate.close();
        gate.restart_in_child(open);
        EXPECT_EQ(gate.calls_inside(), 0u);
        // close() returns true only if the gate was open, so its result reveals the state that
        // restart_in_child set, although the gate had been closed before.
        EXPECT_EQ(gate.close(), open);
    }
}

}  // namespace
