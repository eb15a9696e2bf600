#pragma once

// Output blocks reused from frame to frame. A fresh page-aligned block per frame is returned to
// the system when freed and faulted in again, page by page, by the next frame; a block kept
// here is already mapped.

#include <cstddef>
#include <memory>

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

private:
    class Shelf;
    class GiveBack;
    Allocate m_allocate;
    std::shared_ptr<Shelf> m_shelf;
};

}  // namespace ZM
