#pragma once

// Objects that threads take and give back without a lock, kept from one taking to the next. The
// pool makes them in chunks, each twice the size of the one before, whenever more are taken at
// once than ever before, and keeps every chunk until it ends: an object's memory stays valid for
// the pool's life, so a thread may still touch an object that its owner has given back (a late
// wake-up on its futex word) without harm to anything but that object's next owner's sleep. The
// object given back last is taken first, while it is warm in the caches.
//
// Invariant: an index is held by at most one taker between take() and give_back(); the free
// objects form a stack whose head carries a tag that every change bumps, so that a taker whose
// look at the head has gone stale never takes an object twice.

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

namespace ZM {

template <typename T>
class SlotPool {
public:
    static constexpr uint32_t kFirstChunk = 64;

    SlotPool() = default;
    ~SlotPool() {
        for (std::atomic<Node*>& chunk : m_chunks) {
            delete[] chunk.load(std::memory_order_relaxed);
        }
    }
    SlotPool(const SlotPool&) = delete;
    SlotPool& operator=(const SlotPool&) = delete;

    // A free object's index; a new chunk's first one when none is free. Raises std::bad_alloc
    // when the chunk cannot be made.
    uint32_t take() {
        uint64_t head = m_free.load(std::memory_order_acquire);
        for (;;) {
            const uint32_t top = static_cast<uint32_t>(head);
            if (top == kEmpty) {
                if (const uint32_t made = grow(); made != kEmpty) {
                    return made;
                }
                head = m_free.load(std::memory_order_acquire);
                continue;
            }
            const uint32_t next = node(top - 1).next_free.load(std::memory_order_relaxed);
            if (m_free.compare_exchange_weak(head, with_top(head, next), std::memory_order_acquire,
                                             std::memory_order_acquire)) {
                return top - 1;
            }
        }
    }

    // REQUIRES: `index` came from take() and has not been given back since.
    void give_back(uint32_t index) noexcept { push_chain(index, index); }

    T& at(uint32_t index) noexcept { return node(index).object; }

    // Calls `visit` on every object the pool has made. REQUIRES: no thread takes or gives back
    // meanwhile.
    template <typename Visit>
    void for_each(Visit&& visit) {
        const uint32_t chunks = m_chunks_made.load(std::memory_order_acquire);
        for (uint32_t chunk = 0; chunk < chunks; ++chunk) {
            Node* const nodes = m_chunks[chunk].load(std::memory_order_acquire);
            for (uint32_t i = 0; i < chunk_size(chunk); ++i) {
                visit(nodes[i].object);
            }
        }
    }

private:
    struct Node {
        T object;
        std::atomic<uint32_t> next_free{kEmpty};  // index + 1 of the next free object
    };

    // Chunk k holds kFirstChunk << k objects; 25 chunks keep every index + 1 within 32 bits.
    static constexpr uint32_t kMaxChunks = 25;
    static constexpr uint32_t kEmpty = 0;

    static constexpr uint32_t chunk_size(uint32_t chunk) { return kFirstChunk << chunk; }
    static constexpr uint32_t chunk_start(uint32_t chunk) {
        return kFirstChunk * ((1u << chunk) - 1);
    }
    static uint64_t with_top(uint64_t head, uint32_t top) { return ((head >> 32) + 1) << 32 | top; }

    Node& node(uint32_t index) noexcept {
        const uint32_t chunk = 31 - static_cast<uint32_t>(__builtin_clz(index / kFirstChunk + 1));
        return m_chunks[chunk].load(std::memory_order_acquire)[index - chunk_start(chunk)];
    }

    // Puts the objects `first` to `last`, already linked to each other, on the free stack.
    void push_chain(uint32_t first, uint32_t last) noexcept {
        uint64_t head = m_free.load(std::memory_order_relaxed);
        do {
            node(last).next_free.store(static_cast<uint32_t>(head), std::memory_order_relaxed);
        } while (!m_free.compare_exchange_weak(
            head, with_top(head, first + 1), std::memory_order_release, std::memory_order_relaxed));
    }

    // Makes the next chunk, keeps its first object for the caller and frees the others; kEmpty
    // when another thread made that chunk first.
    uint32_t grow() {
        const uint32_t chunk = m_chunks_made.load(std::memory_order_acquire);
        if (chunk == kMaxChunks) {
            throw std::bad_alloc();
        }
        std::unique_ptr<Node[]> nodes(new Node[chunk_size(chunk)]);
        Node* expected = nullptr;
        if (!m_chunks[chunk].compare_exchange_strong(expected, nodes.get(),
                                                     std::memory_order_acq_rel)) {
            return kEmpty;
        }
        Node* const made = nodes.release();
        m_chunks_made.store(chunk + 1, std::memory_order_release);
        const uint32_t start = chunk_start(chunk);
        const uint32_t size = chunk_size(chunk);
        for (uint32_t i = 1; i + 1 < size; ++i) {
            made[i].next_free.store(start + i + 2, std::memory_order_relaxed);
        }
        push_chain(start + 1, start + size - 1);
        return start;
    }

    // index + 1 of the top free object in the low half, the tag in the high half.
    alignas(64) std::atomic<uint64_t> m_free{kEmpty};
    std::atomic<uint32_t> m_chunks_made{0};
    std::atomic<Node*> m_chunks[kMaxChunks] = {};
};

}  // namespace ZM
