#pragma once

// Output blocks reused from frame to frame. A fresh page-aligned block per frame is returned to
// the system when freed and faulted in again, page by page, by the next frame; a block kept
// here is already mapped.

#include <cstddef>
#include <atomic>
#include <memory>
#include <mutex>

namespace ZM {

class OutputBlockPool {
public:
    // Makes a new block of whole pages for `size` bytes, or raises the allocation error.
    using Allocate = std::shared_ptr<unsigned char> (*)(size_t size);

    // Idle blocks kept at most: their count, and their bytes together.
    static constexpr size_t kMaxIdleBlocks = 64;
    static constexpr size_t kMaxIdleBytes = size_t{128} << 20;

    explicit OutputBlockPool(Allocate allocate);
    // Frees the idle blocks; blocks still held are freed when let go.
    ~OutputBlockPool();
    OutputBlockPool(const OutputBlockPool&) = delete;
    OutputBlockPool& operator=(const OutputBlockPool&) = delete;

    // A page-aligned block of `size` bytes rounded up to whole pages: an idle one of that
    // length if there is one, else a new one from `allocate`, whose error propagates. The block
    // comes back to the pool only when its last owner lets go, so whatever may still write it
    // (a frame the runtime has not completed) must hold an owner until it no longer can. It
    // may outlive the pool.
    std::shared_ptr<unsigned char> acquire(size_t size);

    // In a forked child: the idle blocks, and the lock that guards them, may have been the
    // parent's threads' at the fork. They are left untouched, never freed, and so are the blocks
    // the parent had handed out; the first acquire makes the child's own shelf. Allocates
    // nothing, so that a fork hook can call it.
    void restart_in_child() noexcept;

private:
    class Shelf;
    class GiveBack;
    // The shelf, made once: by the constructor, and after a fork by the first acquire; a
    // failed make leaves none, for the next acquire to try again.
    Shelf& shelf();

    Allocate m_allocate;
    // Set once m_shelf is made, which is not written again until a fork.
    std::atomic<Shelf*> m_shelf_made{nullptr};
    std::mutex m_making_shelf;
    std::shared_ptr<Shelf> m_shelf;
};

}  // namespace ZM
