#include "frame_slots.h"

#include <new>
#include <utility>

namespace ZM {

namespace {

// Where a thread starts looking: the slot it took last, and for a new thread the one after the
// previous new thread's, so that threads seldom contend for a slot.
std::atomic<size_t> next_first_slot{0};
thread_local size_t first_slot = next_first_slot.fetch_add(1, std::memory_order_relaxed);

}  // namespace

FrameSlots::Held::Held(Slot* slot, std::unique_ptr<Slot> own) noexcept
    : m_slot(slot), m_own(std::move(own)) {}

FrameSlots::Held::~Held() {
    if (!m_own) {
        m_slot->held.store(false, std::memory_order_release);
    }
}

FrameSlots::Bindings& FrameSlots::Held::bindings() noexcept { return *m_slot->bindings; }

FrameSlots::Blocks& FrameSlots::Held::blocks() noexcept { return m_slot->blocks; }

FrameSlots::Held FrameSlots::take(const Bindings& bindings_template) {
    for (size_t k = 0; k < kSlots; ++k) {
        const size_t index = (first_slot + k) % kSlots;
        Slot& slot = m_slots[index];
        if (slot.held.load(std::memory_order_relaxed) ||
            slot.held.exchange(true, std::memory_order_acquire)) {
            continue;
        }
        first_slot = index;
        if (!slot.bindings) {
            try {
                slot.bindings = std::make_unique<Bindings>(bindings_template);
            } catch (...) {
                slot.held.store(false, std::memory_order_release);
                throw;
            }
        }
        return Held(&slot, nullptr);
    }
    auto own = std::make_unique<Slot>();
    own->bindings = std::make_unique<Bindings>(bindings_template);
    Slot* const slot = own.get();
    return Held(slot, std::move(own));
}

void FrameSlots::clear() noexcept {
    for (Slot& slot : m_slots) {
        slot.blocks.clear();
        slot.bindings.reset();
    }
}

void FrameSlots::restart_in_child() noexcept {
    for (Slot& slot : m_slots) {
        // Neither destroyed nor freed: a block given back would go to the parent's pool.
        new (&slot.blocks) Blocks();
        if (slot.held.load(std::memory_order_relaxed)) {
            (void)slot.bindings.release();
            slot.held.store(false, std::memory_order_relaxed);
        }
    }
}

}  // namespace ZM
