// The frame slots: a call finds what the slot's earlier frames left, no two calls hold one slot
// at once, however many calls run, and clearing them leaves the slots of running calls alone.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "frame_slots.h"

namespace {

using ZM::FrameSlots;

const FrameSlots::Bindings kTemplate;

// A call's resources on the heap, for a test that holds many at once.
struct Call {
    explicit Call(FrameSlots& slots) : held(slots.take(kTemplate)) {}
    FrameSlots::Held held;
};

TEST(FrameSlots, ASlotKeepsItsBindingsAndBlocksForTheNextCall) {
    FrameSlots slots;
    FrameSlots::Bindings* bindings = nullptr;
    unsigned char* block = nullptr;
    {
        FrameSlots::Held held = slots.take(kTemplate);
        bindings = &held.bindings();
        held.blocks().push_back(std::make_shared<unsigned char>(7));
        block = held.blocks()[0].get();
    }
    FrameSlots::Held again = slots.take(kTemplate);
    EXPECT_EQ(&again.bindings(), bindings);
    ASSERT_EQ(again.blocks().size(), 1u);
    EXPECT_EQ(again.blocks()[0].get(), block);

    // A second call at the same time gets another slot.
    FrameSlots::Held other = slots.take(kTemplate);
    EXPECT_NE(&other.bindings(), bindings);
    EXPECT_TRUE(other.blocks().empty());
}

// More calls at once than the first chunks of slots hold: each gets a slot of its own, and the
// slots stay for the next calls, which copy no bindings again.
TEST(FrameSlots, ManyCallsAtOnceGetSlotsOfTheirOwnThatStayForTheNextCalls) {
    constexpr size_t kCalls = 200;  // past the chunks of 64 and 128 slots
    FrameSlots slots;
    std::set<FrameSlots::Bindings*> first_round;
    std::vector<std::weak_ptr<unsigned char>> blocks;
    {
        std::vector<std::unique_ptr<Call>> held;
        for (size_t i = 0; i < kCalls; ++i) {
            held.push_back(std::make_unique<Call>(slots));
            held.back()->held.blocks().push_back(std::make_shared<unsigned char>(0));
            blocks.push_back(held.back()->held.blocks()[0]);
            first_round.insert(&held.back()->held.bindings());
        }
        EXPECT_EQ(first_round.size(), kCalls) << "two calls share a slot";
    }
    std::vector<std::unique_ptr<Call>> again;
    std::set<FrameSlots::Bindings*> second_round;
    for (size_t i = 0; i < kCalls; ++i) {
        again.push_back(std::make_unique<Call>(slots));
        second_round.insert(&again.back()->held.bindings());
    }
    EXPECT_EQ(second_round, first_round);
    again.clear();
    for (const std::weak_ptr<unsigned char>& block : blocks) {
        EXPECT_FALSE(block.expired());
    }
    slots.clear();
    for (const std::weak_ptr<unsigned char>& block : blocks) {
        EXPECT_TRUE(block.expired());
    }
}

// What a forked child finds of the calls its parent had running: their slots stay held, and
// clearing the slots, as the child's Configure does, leaves them as they are.
TEST(FrameSlots, ClearLeavesTheSlotsOfRunningCallsAlone) {
    FrameSlots slots;
    FrameSlots::Held running = slots.take(kTemplate);
    running.blocks().push_back(std::make_shared<unsigned char>(1));
    std::weak_ptr<unsigned char> running_block = running.blocks()[0];
    std::weak_ptr<unsigned char> idle_block;
    {
        FrameSlots::Held ended = slots.take(kTemplate);
        ended.blocks().push_back(std::make_shared<unsigned char>(2));
        idle_block = ended.blocks()[0];
    }
    slots.clear();
    EXPECT_TRUE(idle_block.expired());
    EXPECT_FALSE(running_block.expired());
    EXPECT_EQ(*running.blocks()[0], 1);
}

TEST(FrameSlots, ThreadsNeverHoldOneSlotAtOnce) {
    FrameSlots slots;
    // More threads than the first chunk has slots, so that chunks are made while others take.
    constexpr int kThreads = 80;
    constexpr int kRounds = 1000;
    std::atomic<int> shared{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                FrameSlots::Held held = slots.take(kTemplate);
                FrameSlots::Blocks& blocks = held.blocks();
                if (blocks.empty()) {
                    blocks.push_back(std::make_shared<unsigned char>(0));
                }
                *blocks[0] = static_cast<unsigned char>(t);
                std::this_thread::yield();
                if (*blocks[0] != t) {
                    ++shared;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(shared, 0);
}

}  // namespace
