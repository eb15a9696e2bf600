// The one wait: it ends at once, asleep on a change, or at its deadline, loses no wake-up however
// the word moves, and its timed form finds a condition that nobody announces.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "thread_state.h"
#include "zm_futex.h"

namespace {

using namespace std::chrono_literals;
namespace Futex = ZM::Futex;
using Clock = Futex::Clock;

constexpr Futex::Spin kSpins[] = {Futex::Spin::First, Futex::Spin::FirstAndAfterEveryWake,
                                  Futex::Spin::OnlyAfterWakes, Futex::Spin::Never};

bool is_one(uint32_t value) { return value == 1; }

TEST(FutexWait, EndsAtOnceWhenReadyAndAtItsDeadlineWhenNot) {
    for (const Futex::Spin spin : kSpins) {
        SCOPED_TRACE(static_cast<int>(spin));
        std::atomic<uint32_t> word{1};
        Futex::Sleepers sleepers;
        EXPECT_TRUE(Futex::wait_for_value(word, is_one, Clock::now() + 60s, spin, sleepers));

        word = 0;
        const auto before = Clock::now();
        EXPECT_FALSE(Futex::wait_for_value(word, is_one, before + 20ms, spin, sleepers));
        EXPECT_GE(Clock::now() - before, 20ms);
        EXPECT_FALSE(Futex::wait_for_value(word, is_one, Clock::time_point::min(), spin, sleepers));
        EXPECT_FALSE(sleepers.any()) << "a timed-out waiter is still counted asleep";
    }
}

TEST(FutexWait, SleepsUntilAWakerChangesTheWord) {
    std::atomic<uint32_t> word{0};
    Futex::Sleepers sleepers;
    std::atomic<pid_t> tid{0};
    std::atomic<bool> in_time{false};
    std::thread waiter([&] {
        tid = zm_test::this_thread_id();
        in_time =
            Futex::wait_for_value(word, is_one, Futex::kNoDeadline, Futex::Spin::First, sleepers);
    });
    while (tid == 0) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(zm_test::sleeps_soon(tid)) << "the waiter keeps spinning";
    EXPECT_TRUE(sleepers.any());
    word = 2;  // not what it waits for: woken, it sleeps again
    Futex::wake_all(word);
    ASSERT_TRUE(zm_test::sleeps_soon(tid));
    word = 1;
    Futex::wake_all(word);
    waiter.join();
    EXPECT_TRUE(in_time.load());
    EXPECT_FALSE(sleepers.any());
}

// Holders wake the waiter at every change of their count, which goes up and down and comes back
// to values it held, and the last holder's release wakes it too. The waiter's test takes a while,
// so that releases land inside it; a wake-up spent between the test and the sleep would keep the
// waiter asleep until its deadline. Both kinds of waker: one that always wakes, and one
// that wakes only when it sees a sleeper counted.
TEST(FutexWait, NoWakeUpIsLostWhileTheWordComesBackToValuesItHeld) {
    constexpr int kRounds = 1000;
    constexpr uint32_t kHolders = 3;
    for (const bool counted : {false, true}) {
        SCOPED_TRACE(counted ? "wakes counted sleepers" : "always wakes");
        std::atomic<uint32_t> holders{0};
        Futex::Sleepers sleepers;
        const auto wake = [&] {
            if (!counted || sleepers.any()) {
                Futex::wake_all(holders);
            }
        };
        const auto none_left = [](uint32_t count) {
            for (int i = 0; i < 200; ++i) {
                __builtin_ia32_pause();
            }
            return count == 0;
        };
        for (int round = 0; round < kRounds; ++round) {
            holders = kHolders;
            std::vector<std::thread> threads;
            for (uint32_t t = 0; t < kHolders; ++t) {
                threads.emplace_back([&] {
                    for (int i = 0; i < 20; ++i) {
                        holders.fetch_add(1);
                        wake();
                        holders.fetch_sub(1);
                        wake();
                    }
                    holders.fetch_sub(1);
                    wake();
                });
            }
            // Woken at its deadline, the waiter finds the count at 0 and returns true: the time
            // it took tells a lost wake-up.
            const auto start = Clock::now();
            Futex::wait_for_value(holders, none_left, start + 20s, Futex::Spin::Never, sleepers);
            const auto waited = Clock::now() - start;
            for (std::thread& thread : threads) {
                thread.join();
            }
            ASSERT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 10000)
                << "round " << round;
        }
    }
}

TEST(FutexPoll, FindsAConditionNobodyAnnouncesOrEndsAtItsDeadline) {
    std::atomic<bool> flag{false};
    std::thread setter([&] {
        std::this_thread::sleep_for(20ms);
        flag = true;  // and no wake-up
    });
    EXPECT_TRUE(Futex::poll_until([&] { return flag.load(); }, {100, 10, 1ms}, Clock::now() + 60s));
    setter.join();

    const auto before = Clock::now();
    EXPECT_FALSE(Futex::poll_until([] { return false; }, {100, 10, 5ms}, before + 30ms));
    const auto waited = Clock::now() - before;
    EXPECT_GE(waited, 30ms);
    EXPECT_LT(waited, 10s);
}

}  // namespace
