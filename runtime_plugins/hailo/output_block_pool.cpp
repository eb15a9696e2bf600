#include "output_block_pool.h"

#include <limits>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace ZM {

namespace {

constexpr size_t kPage = 4096;

size_t whole_pages(size_t size) { return (size + kPage - 1) / kPage * kPage; }

}  // namespace

// The idle blocks, oldest first. Shared with every block handed out, so that a block let go
// after the pool is gone still finds it.
class OutputBlockPool::Shelf {
public:
    Shelf() { m_idle.reserve(kMaxIdleBlocks); }

    std::shared_ptr<unsigned char> take(size_t length) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Newest first: the most recently used block is the most likely to be in the cache.
        for (size_t i = m_idle.size(); i-- > 0;) {
            if (m_idle[i].length == length) {
                std::shared_ptr<unsigned char> block = std::move(m_idle[i].block);
                m_idle.erase(m_idle.begin() + static_cast<std::ptrdiff_t>(i));
                m_idle_bytes -= length;
                return block;
            }
        }
        return nullptr;
    }

    // Keeps the block for reuse, making room by freeing the oldest idle blocks; a block larger
    // than the whole allowance, or one let go after the pool, is freed at once.
    void keep(std::shared_ptr<unsigned char> block, size_t length) noexcept {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed || length > kMaxIdleBytes) {
            return;
        }
        while (m_idle.size() == kMaxIdleBlocks || m_idle_bytes + length > kMaxIdleBytes) {
            m_idle_bytes -= m_idle.front().length;
            m_idle.erase(m_idle.begin());
        }
        // Never reallocates: the capacity was reserved for kMaxIdleBlocks.
        m_idle.push_back({std::move(block), length});
        m_idle_bytes += length;
    }

    void close() noexcept {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        m_idle.clear();
        m_idle_bytes = 0;
    }

private:
    struct Idle {
        std::shared_ptr<unsigned char> block;
        size_t length;
    };

    std::mutex m_mutex;
    std::vector<Idle> m_idle;
    size_t m_idle_bytes = 0;
    bool m_closed = false;
};

// Deleter of a handed-out block: gives the block back to the shelf instead of freeing it.
class OutputBlockPool::GiveBack {
public:
    GiveBack(std::shared_ptr<Shelf> shelf, std::shared_ptr<unsigned char> block, size_t length)
        : m_shelf(std::move(shelf)), m_block(std::move(block)), m_length(length) {}

    void operator()(unsigned char*) noexcept { m_shelf->keep(std::move(m_block), m_length); }

private:
    std::shared_ptr<Shelf> m_shelf;
    std::shared_ptr<unsigned char> m_block;
    size_t m_length;
};

OutputBlockPool::OutputBlockPool(Allocate allocate) : m_allocate(allocate) { shelf(); }

OutputBlockPool::~OutputBlockPool() {
    if (m_shelf) {
        m_shelf->close();
    }
}

OutputBlockPool::Shelf& OutputBlockPool::shelf() {
    if (Shelf* made = m_shelf_made.load(std::memory_order_acquire)) {
        return *made;
    }
    std::lock_guard<std::mutex> lock(m_making_shelf);
    if (!m_shelf) {
        m_shelf = std::make_shared<Shelf>();
        m_shelf_made.store(m_shelf.get(), std::memory_order_release);
    }
    return *m_shelf;
}

void OutputBlockPool::restart_in_child() noexcept {
    // Forgotten, not released: a thread of the parent may have been changing it at the fork,
    // or making it under the lock.
    new (&m_shelf) std::shared_ptr<Shelf>();
    new (&m_making_shelf) std::mutex();
    m_shelf_made.store(nullptr, std::memory_order_relaxed);
}

std::shared_ptr<unsigned char> OutputBlockPool::acquire(size_t size) {
    if (size > std::numeric_limits<size_t>::max() - (kPage - 1)) {
        return m_allocate(size);  // no block has that many whole pages: allocate reports it
    }
    const size_t length = whole_pages(size);
    Shelf& idle = shelf();
    std::shared_ptr<unsigned char> block = idle.take(length);
    if (!block) {
        block = m_allocate(size);
    }
    unsigned char* data = block.get();
    // Should the owner record fail to allocate, shared_ptr calls the deleter, which shelves
    // the block before the allocation failure propagates.
    return std::shared_ptr<unsigned char>(data, GiveBack(m_shelf, std::move(block), length));
}

}  // namespace ZM
