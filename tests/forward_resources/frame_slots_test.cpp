// The frame slots: a call finds what the slot's earlier frames left, no two calls hold one slot
// at once, and calls beyond the slots still get resources of their own.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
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

TEST(FrameSlots, CallsBeyondTheSlotsGetTheirOwnAndNoneIsShared) {
    FrameSlots slots;
    std::vector<std::unique_ptr<Call>> held;
    for (size_t i = 0; i < FrameSlots::kSlots + 3; ++i) {
        held.push_back(std::make_unique<Call>(slots));
        held.back()->held.blocks().push_back(std::make_shared<unsigned char>(0));
    }
    for (size_t i = 0; i < held.size(); ++i) {
        for (size_t j = i + 1; j < held.size(); ++j) {
            ASSERT_NE(&held[i]->held.bindings(), &held[j]->held.bindings()) << i << ", " << j;
        }
    }
    // What the calls beyond the slots had ends with them; the slots keep theirs.
    std::weak_ptr<unsigned char> own_block = held.back()->held.blocks()[0];
    std::weak_ptr<unsigned char> slot_block = held.front()->held.blocks()[0];
    held.clear();
    EXPECT_TRUE(own_block.expired());
    EXPECT_FALSE(slot_block.expired());
    slots.clear();
    EXPECT_TRUE(slot_block.expired());
}

TEST(FrameSlots, ThreadsNeverHoldOneSlotAtOnce) {
    FrameSlots slots;
    constexpr int kThreads = 8;
    constexpr int kRounds = 5000;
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
