// The launch lock: waiters are served in arrival order, they sleep while they wait, and the
// lock excludes.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "fair_launch_lock.h"
#include "thread_state.h"

namespace {

using ZM::FairLaunchLock;
using zm_test::sleeps_soon;

TEST(FairLaunchLock, WaitersSleepAndAreServedInArrivalOrder) {
    // More waiters than the lock has wake-up slots, so that some sleep on a slot together.
    constexpr int kWaiters = 70;
    FairLaunchLock lock;
    std::mutex order_mutex;
    std::vector<int> order;
    std::vector<std::thread> waiters;
    lock.lock();
    for (int i = 0; i < kWaiters; ++i) {
        std::atomic<pid_t> tid{0};
        waiters.emplace_back([&, i] {
            tid = zm_test::this_thread_id();
            std::lock_guard<FairLaunchLock> launch(lock);
            std::lock_guard<std::mutex> record(order_mutex);
            order.push_back(i);
        });
        while (tid == 0) {
            std::this_thread::yield();
        }
        // Asleep in lock(), so its ticket is taken before the next waiter starts.
        ASSERT_TRUE(sleeps_soon(tid)) << "waiter " << i << " keeps spinning";
    }
    lock.unlock();
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    std::vector<int> arrival(kWaiters);
    std::iota(arrival.begin(), arrival.end(), 0);
    EXPECT_EQ(order, arrival);
}

TEST(FairLaunchLock, ExcludesUnderContention) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    FairLaunchLock lock;
    long counter = 0;  // plain: only the lock orders the increments
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                std::lock_guard<FairLaunchLock> launch(lock);
                ++counter;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, long{kThreads} * kRounds);
}

TEST(FairLaunchLock, ChildOfAForkWhileOthersWaitedTakesItAgain) {
    FairLaunchLock lock;
    lock.lock();
    std::atomic<pid_t> tid{0};
    std::thread waiter([&] {
        tid = zm_test::this_thread_id();
        std::lock_guard<FairLaunchLock> launch(lock);
    });
    while (tid == 0) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(sleeps_soon(tid));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The waiter's ticket came along, its thread did not: without forgetting it, the
        // second lock() would wait for a turn that never comes.
        alarm(10);
        lock.forget_waiters_in_child();
        lock.unlock();
        lock.lock();
        lock.unlock();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    lock.unlock();
    waiter.join();
}

}  // namespace
