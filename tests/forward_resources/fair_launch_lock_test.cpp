// The launch lock: threads in line are served in arrival order and sleep while they wait, a
// thread that barges in passes one in line only a bounded number of times, the lock excludes
// and loses no wake-up, and a forked child can take it again.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// Starts `count` threads, each of which runs `wait_in_line(i)` and is asleep in it before the
// next starts, so that they join the line in the order of i; lets them go with `release` and
// joins them.
template <typename Wait, typename Release>
void line_up(int count, Wait wait_in_line, Release release) {
    std::vector<std::thread> waiters;
    for (int i = 0; i < count; ++i) {
        std::atomic<pid_t> tid{0};
        waiters.emplace_back([&, i] {
            tid = zm_test::this_thread_id();
            wait_in_line(i);
        });
        while (tid == 0) {
            std::this_thread::yield();
        }
        ASSERT_TRUE(sleeps_soon(tid)) << "waiter " << i << " keeps spinning";
    }
    release();
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
}

// This thread's voluntary sleeps and its preemptions so far.
rusage thread_usage() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage;
}

TEST(FairLaunchLock, WaitersSleepAndAreServedInArrivalOrder) {
    // More waiters than the first chunk of places in line holds, so that the line grows.
    constexpr int kWaiters = 70;
    FairLaunchLock lock;
    std::mutex order_mutex;
    std::vector<int> order;
    lock.lock();
    line_up(
        kWaiters,
        [&](int i) {
            std::lock_guard<FairLaunchLock> launch(lock);
            std::lock_guard<std::mutex> record(order_mutex);
            order.push_back(i);
        },
        [&] { lock.unlock(); });
    std::vector<int> arrival(kWaiters);
    std::iota(arrival.begin(), arrival.end(), 0);
    EXPECT_EQ(order, arrival);
}

// However many wait, letting go wakes only the thread whose turn it is: each waiter sleeps once
// in line, woken when the lock is handed to it.
TEST(FairLaunchLock, EachWaiterIsWokenOnlyForItsTurn) {
    constexpr int kWaiters = 130;
    FairLaunchLock lock;
    std::vector<long> slept(kWaiters, 0);
    lock.lock();
    line_up(
        kWaiters,
        [&](int i) {
            const long before = thread_usage().ru_nvcsw;
            std::lock_guard<FairLaunchLock> launch(lock);
            slept[static_cast<size_t>(i)] = thread_usage().ru_nvcsw - before;
        },
        [&] { lock.unlock(); });
    long extra = 0;
    for (const long times : slept) {
        extra += times - 1;
    }
    // A waiter may be preempted, or meet another at the line's own lock, now and then.
    EXPECT_LE(extra, kWaiters / 10) << "waiters woken before their turn";
}

// Holders that sometimes sleep while they hold it push the others to sleep in line, so that
// releases race with threads going to sleep: a lost wake-up hangs the test.
TEST(FairLaunchLock, ExcludesAndLosesNoWakeUpUnderContention) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 5000;
    FairLaunchLock lock;
    long counter = 0;  // plain: only the lock orders the increments
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                std::lock_guard<FairLaunchLock> launch(lock);
                ++counter;
                if ((round + t) % 500 == 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, long{kThreads} * kRounds);
}

// One thread holds the lock for three times as long as a waiter spins (some 40 us) and takes it
// again the moment it lets go, so it barges in past the other, which sleeps in line and wakes too
// late; the one in line must get it after at most kMaxPassedBy of those takings (one more when
// the barger already held it as the other arrived). The holds are short against
// kLongestWaitInLine, so that the count is what bounds them. A wait in which the waiter was
// preempted is left out: preempted before it joined the line, it counts takings that no bound
// covers (seen under a loaded ThreadSanitizer run). A lock that never hands over ends the test
// when the barger has taken it kMostTakings times.
TEST(FairLaunchLock, BargingPastAThreadInLineIsBounded) {
    constexpr int kWaits = 100;
    constexpr uint64_t kMostTakings = 50 * kWaits;
    FairLaunchLock lock;
    std::atomic<bool> stop{false};
    std::atomic<bool> barger_done{false};
    std::atomic<uint64_t> takings{0};
    std::thread barger([&] {
        while (!stop.load() && takings.load() < kMostTakings) {
            std::lock_guard<FairLaunchLock> launch(lock);
            takings.fetch_add(1, std::memory_order_relaxed);
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(120);
            while (std::chrono::steady_clock::now() < until) {
            }
        }
        barger_done = true;
    });
    uint64_t most_passed = 0;
    uint64_t seen = 0;
    int measured = 0;
    for (int attempt = 0; attempt < 20 * kWaits && measured < kWaits; ++attempt) {
        // Arrives while the barger holds the lock.
        while (takings.load() == seen && !barger_done.load()) {
        }
        if (barger_done.load()) {
            break;
        }
        const long preempted_before = thread_usage().ru_nivcsw;
        const uint64_t before = takings.load();
        std::lock_guard<FairLaunchLock> launch(lock);
        seen = takings.load();
        if (thread_usage().ru_nivcsw == preempted_before) {
            most_passed = std::max(most_passed, seen - before);
            ++measured;
        }
    }
    stop = true;
    barger.join();
    EXPECT_GT(measured, kWaits / 2);
    EXPECT_LE(most_passed, uint64_t{FairLaunchLock::kMaxPassedBy} + 1);
}

TEST(FairLaunchLock, ChildOfAForkWhileOthersHeldAndWaitedTakesItAgain) {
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
        // The holder and the waiter's ticket came along, their threads did not: without a
        // restart, lock() would wait for a turn that never comes.
        alarm(10);
        lock.restart_in_child();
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
