// The pool of output blocks: which block a request gets, when a block becomes reusable, and
// what the pool keeps.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <unistd.h>
#include <sys/wait.h>
#include <vector>

#include "output_block_pool.h"

namespace {

using ZM::OutputBlockPool;

// Counts the blocks made and freed; fails the next allocation on request.
std::atomic<int> g_made{0};
std::atomic<int> g_freed{0};
std::atomic<bool> g_fail_next{false};

// aligned_alloc wants a size that is a multiple of the alignment, so the request is rounded up to
// whole 4096-byte pages: 5000 becomes 2 * 4096 = 8192. The deleter counts the actual free, so
// g_freed rises when the memory goes, not when a caller merely hands a block back to the pool.
std::shared_ptr<unsigned char> counted_alloc(size_t size) {
    // The exchange clears the flag as it reads it, so one request fails exactly one allocation.
    if (g_fail_next.exchange(false)) {
        throw std::bad_alloc();
    }
    void* block = std::aligned_alloc(4096, (size + 4095) / 4096 * 4096);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    ++g_made;
    return std::shared_ptr<unsigned char>(static_cast<unsigned char*>(block), [](unsigned char* b) {
        ++g_freed;
        std::free(b);
    });
}

class OutputBlockPoolTest : public ::testing::Test {
protected:
    // The counters are globals that outlive each test, and the tests compare them with absolute
    // numbers.
    void SetUp() override {
        g_made = 0;
        g_freed = 0;
        g_fail_next = false;
    }
};

TEST_F(OutputBlockPoolTest, ARequestGetsAnIdleBlockOfTheSamePageCount) {
    OutputBlockPool pool(counted_alloc);
    unsigned char* first = nullptr;
    {
        const auto block = pool.acquire(5000);
        first = block.get();
        EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 4096, 0u);
    }
    // 8000 bytes fill the same two pages; 9000 need three.
    EXPECT_EQ(pool.acquire(8000).get(), first);
    // The 8000-byte block went idle again at the end of the previous statement, so it is free to
    // be handed out here and only its page count rules it out.
    EXPECT_NE(pool.acquire(9000).get(), first);
    EXPECT_EQ(g_made, 2);
}

TEST_F(OutputBlockPoolTest, ABlockReturnsOnlyWhenItsLastOwnerLetsGo) {
    OutputBlockPool pool(counted_alloc);
    auto forward_owner = pool.acquire(4096);
    unsigned char* const address = forward_owner.get();
    // A frame that the runtime has not completed holds an owner of its own.
    auto frame_owner = forward_owner;
    forward_owner.reset();
    // Held to the end of the test, so that the last request cannot be met with this block instead.
    const auto meanwhile = pool.acquire(4096);
    EXPECT_NE(meanwhile.get(), address) << "handed out while a frame may still write it";
    frame_owner.reset();
    EXPECT_EQ(pool.acquire(4096).get(), address);
}

TEST_F(OutputBlockPoolTest, ABlockOutlivingThePoolIsFreed) {
    std::shared_ptr<unsigned char> late;
    {
        OutputBlockPool pool(counted_alloc);
        late = pool.acquire(4096);
        // `late` is still held, so this needs a second block.
        pool.acquire(4096);  // an idle block, freed with the pool
    }
    EXPECT_EQ(g_freed, 1);
    late.get()[4095] = 1;  // still valid
    late.reset();
    EXPECT_EQ(g_freed, 2);
}

TEST_F(OutputBlockPoolTest, IdleBlocksAreBoundedByCountAndBytes) {
    OutputBlockPool pool(counted_alloc);
    const size_t many = OutputBlockPool::kMaxIdleBlocks + 3;
    {
        std::vector<std::shared_ptr<unsigned char>> held;
        // All are held at once, which forces distinct blocks; they turn idle together when the
        // vector goes.
        for (size_t i = 0; i < many; ++i) {
            held.push_back(pool.acquire(4096));
        }
    }
    EXPECT_EQ(g_freed, 3) << "the oldest idle blocks beyond the count are freed";
    {
        std::vector<std::shared_ptr<unsigned char>> held;
        for (size_t i = 0; i < many; ++i) {
            held.push_back(pool.acquire(4096));
        }
        // The first round made `many` blocks and three were freed, so the second reuses
        // kMaxIdleBlocks and makes three more.
        EXPECT_EQ(g_made, static_cast<int>(many + 3)) << "every kept block is reused";
    }

    // A block larger than the whole allowance is never kept; one that fits pushes out older
    // ones until the idle bytes fit again.
    const int freed_before = g_freed;
    pool.acquire(OutputBlockPool::kMaxIdleBytes + 1);
    EXPECT_EQ(g_freed, freed_before + 1);
    // Exactly the allowance fits only with nothing beside it, so every older idle block goes while
    // this one stays.
    pool.acquire(OutputBlockPool::kMaxIdleBytes);
    EXPECT_EQ(g_freed, freed_before + 1 + static_cast<int>(OutputBlockPool::kMaxIdleBlocks));
}

TEST_F(OutputBlockPoolTest, AFailedAllocationPropagatesAndTheIdleBlocksStay) {
    OutputBlockPool pool(counted_alloc);
    unsigned char* const idle = pool.acquire(4096).get();
    // The next request must differ in page count from the idle block: one that the pool could
    // serve itself would never reach the allocator, and the flag would stay set.
    g_fail_next = true;
    EXPECT_THROW(pool.acquire(8192), std::bad_alloc);
    EXPECT_EQ(pool.acquire(4096).get(), idle);
}

TEST_F(OutputBlockPoolTest, AForkChildsRestartedPoolKeepsNoneOfTheParentsBlocks) {
    OutputBlockPool pool(counted_alloc);
    std::shared_ptr<unsigned char> parents_held = pool.acquire(4096);
    unsigned char* const parents_idle = pool.acquire(4096).get();

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child reports what it found by its exit status; it ends with _exit, leaving the
        // parent's shelf as the restart did.
        alarm(10);
        pool.restart_in_child();
        unsigned char* const own = pool.acquire(4096).get();
        if (own == parents_idle || own == parents_held.get()) {
            _exit(1);  // the parent's idle block was handed out again
        }
        parents_held.reset();  // back to the parent's shelf, not to the child's
        if (pool.acquire(4096).get() != own) {
            _exit(2);  // the child's own block was not kept for reuse
        }
        if (g_made != 3 || g_freed != 0) {
            _exit(3);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

TEST_F(OutputBlockPoolTest, ThreadsNeverShareABlock) {
    OutputBlockPool pool(counted_alloc);
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::atomic<int> shared_blocks{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                const auto block = pool.acquire(size_t{4096} * static_cast<size_t>(1 + round % 2));
                auto* const words = reinterpret_cast<int*>(block.get());
                for (int i = 0; i < 64; ++i) {
                    words[i] = t;
                }
                // Gives other threads a chance to write between the fill and the check, where a
                // shared block would show.
                std::this_thread::yield();
                for (int i = 0; i < 64; ++i) {
                    if (words[i] != t) {
                        ++shared_blocks;
                        break;
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(shared_blocks, 0);
    // Each thread holds one block at a time, of one or two pages, so at most 8 of either size are
    // in use at once: 16 in all.
    EXPECT_LE(g_made, 2 * kThreads) << "blocks are reused across threads";
}

}  // namespace
