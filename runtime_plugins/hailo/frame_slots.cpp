#include "frame_slots.h"

#include <pthread.h>

#include <new>
#include <utility>

namespace ZM {

namespace {

// Where a thread starts looking: a slot of its own by its thread's identity, so that threads
// seldom contend for a slot. No thread-local state: the plug-in is loaded with dlopen, and the
// dynamic thread-local blocks of such a library trip up leak checkers at exit.
static_assert(FrameSlots::kSlots == 64, "the slot is picked by the top 6 bits of a hash");
size_t first_slot() noexcept {
    const auto self = static_cast<size_t>(pthread_self());
    return (self >> 12) * 0x9E3779B97F4A7C15u >> 58;  // the top 6 bits: one of 64 slots
}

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
    const size_t first = first_slot();
    for (size_t k = 0; k < kSlots; ++k) {
        const size_t index = (first + k) % kSlots;
        Slot& slot = m_slots[index];
        if (slot.held.load(std::memory_order_relaxed) ||
            slot.held.exchange(true, std::memory_order_acquire)) {
            continue;
        }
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
