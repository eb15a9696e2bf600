// The launch lock, the frame slots and the output blocks when the heap refuses them: a waiter with
// no memory for a place in line still gets the lock, a slot that cannot be made or filled raises
// and leaves the slots usable, a result list that cannot be reserved is left to the next frame,
// and a fork child's output blocks restart without memory. The refusals come from a replaced
// operator new on the calling thread, in a program of its own so that the replacement touches no
// other test.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <unistd.h>
#include <sys/wait.h>

#include "fair_launch_lock.h"
#include "frame_slots.h"
#include "output_block_pool.h"
#include "thread_state.h"

namespace {

thread_local bool refusing = false;

// Refuses every allocation of the calling thread for its scope.
class RefusedAllocations {
public:
    RefusedAllocations() { refusing = true; }
    ~RefusedAllocations() { refusing = false; }
    RefusedAllocations(const RefusedAllocations&) = delete;
    RefusedAllocations& operator=(const RefusedAllocations&) = delete;
};

}  // namespace

// The replacements pair malloc with free themselves; GCC reads the calls that inline them as
// new paired with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
    if (!refusing) {
        if (void* block = std::malloc(size == 0 ? 1 : size)) {
            return block;
        }
    }
    throw std::bad_alloc();
}
void* operator new(size_t size, std::align_val_t alignment) {
    if (!refusing) {
        const auto align = static_cast<size_t>(alignment);
        if (void* block = std::aligned_alloc(align, (size + align - 1) / align * align)) {
            return block;
        }
    }
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { std::free(block); }

namespace {

TEST(OutOfMemory, AWaiterWithNoPlaceInLineStillGetsTheLock) {
    ZM::FairLaunchLock lock;
    lock.lock();
    std::atomic<bool> held{false};
    std::atomic<pid_t> tid{0};
    std::thread waiter([&] {
        tid = zm_test::this_thread_id();
        RefusedAllocations refused;
        std::lock_guard<ZM::FairLaunchLock> launch(lock);
        held = true;
    });
    while (tid == 0) {
        std::this_thread::yield();
    }
    // Between its naps it sleeps, too.
    ASSERT_TRUE(zm_test::sleeps_soon(tid));
    EXPECT_FALSE(held.load());
    lock.unlock();
    waiter.join();
    EXPECT_TRUE(held.load());
    // Others wait in line again once there is memory.
    std::lock_guard<ZM::FairLaunchLock> again(lock);
}

TEST(OutOfMemory, ASlotThatCannotBeMadeOrFilledRaisesAndTheSlotsStayUsable) {
    const ZM::FrameSlots::Bindings bindings_template;
    ZM::FrameSlots slots;
    {
        RefusedAllocations refused;
        EXPECT_THROW(slots.take(bindings_template), std::bad_alloc);  // no chunk of slots
    }
    ZM::FrameSlots::Blocks* blocks = nullptr;
    {
        ZM::FrameSlots::Held held = slots.take(bindings_template);
        blocks = &held.blocks();
    }
    slots.clear();  // the slot keeps no bindings now: the next call copies them again
    {
        RefusedAllocations refused;
        EXPECT_THROW(slots.take(bindings_template), std::bad_alloc);  // no copy of the bindings
    }
    ZM::FrameSlots::Held again = slots.take(bindings_template);
    EXPECT_EQ(&again.blocks(), blocks) << "the slot whose copy failed was not given back";
}

// The list of a frame's tensors reserved for the slot's next frame: a reservation the heap
// refuses leaves the next frame to make its own, which raises the allocation error itself.
TEST(OutOfMemory, AResultListThatCannotBeReservedIsLeftToTheNextFrame) {
    const ZM::FrameSlots::Bindings bindings_template;
    ZM::FrameSlots slots;
    ZM::FrameSlots::Held held = slots.take(bindings_template);
    {
        RefusedAllocations refused;
        held.reserve_results(8);
        EXPECT_THROW(held.take_results(8), std::bad_alloc);
    }
    const ZM::BasicTensorVector results = held.take_results(8);
    EXPECT_TRUE(results.empty());
    EXPECT_GE(results.capacity(), 8u);
}

TEST(OutOfMemory, AForkChildsBlockPoolRestartsWithoutMemoryAndMakesItsShelfLater) {
    ZM::OutputBlockPool pool([](size_t size) {
        return std::shared_ptr<unsigned char>(
            static_cast<unsigned char*>(std::aligned_alloc(4096, (size + 4095) / 4096 * 4096)),
            std::free);
    });
    pool.acquire(4096);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The restart runs in a fork hook, which cannot raise: an allocation refused there
        // would end the child. Its exit status tells the rest.
        alarm(10);
        {
            RefusedAllocations refused;
            pool.restart_in_child();
            try {
                pool.acquire(4096);
                _exit(1);  // the child's shelf needs memory: the first block cannot be had
            } catch (const std::bad_alloc&) {
            }
        }
        unsigned char* const block = pool.acquire(4096).get();
        _exit(pool.acquire(4096).get() == block ? 0 : 2);  // the shelf made later keeps blocks
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

}  // namespace
