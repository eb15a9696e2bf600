/*
 * Lends each Forward call a pool slot through a Held, which keeps only the slot's index and looks
 * the slot up at every access. What a slot gathers stays in it between calls, until clear()
 * empties the slots not held.
 */
#include "frame_slots.h"

#include <new>
#include <utility>

namespace ZM {

FrameSlots::Held::Held(FrameSlots& slots, uint32_t index) noexcept
    : m_slots(slots), m_index(index) {}

FrameSlots::Held::~Held() {
    // Unmarked before the slot goes back: afterwards another call may already have taken it and
    // set the flag.
    m_slots.m_pool.at(m_index).held = false;
    m_slots.m_pool.give_back(m_index);
}

FrameSlots::Bindings& FrameSlots::Held::bindings() noexcept {
    return *m_slots.m_pool.at(m_index).bindings;
}

FrameSlots::Blocks& FrameSlots::Held::blocks() noexcept {
    return m_slots.m_pool.at(m_index).blocks;
}

FrameSlots::Streams& FrameSlots::Held::streams() noexcept {
    return m_slots.m_pool.at(m_index).streams;
}

BasicTensorVector FrameSlots::Held::take_results(size_t count) {
    BasicTensorVector results = std::move(m_slots.m_pool.at(m_index).results);
    results.reserve(count);
    return results;
}

void FrameSlots::Held::reserve_results(size_t count) noexcept {
    try {
        m_slots.m_pool.at(m_index).results.reserve(count);
    } catch (const std::bad_alloc&) {
    }
}

FrameSlots::Held FrameSlots::take(const Bindings& bindings_template) {
    const uint32_t index = m_pool.take();
    Slot& slot = m_pool.at(index);
    if (!slot.bindings) {
        try {
            slot.bindings = std::make_unique<Bindings>(bindings_template);
        } catch (...) {
            // No Held exists yet to give the index back.
            m_pool.give_back(index);
            throw;
        }
    }
    slot.held = true;
    return Held(*this, index);
}

void FrameSlots::clear() noexcept {
    m_pool.for_each([](Slot& slot) {
        if (!slot.held) {
            slot.blocks.clear();
            // A fresh value frees the vectors' memory too, which clear() would keep.
            slot.streams = Streams();
            slot.results = BasicTensorVector();
            slot.bindings.reset();
        }
    });
}

// The old vectors leak in the child; its next frame finds null blocks and acquires new ones.
void FrameSlots::restart_in_child() noexcept {
    // Neither destroyed nor freed: a block given back would go to the parent's pool.
    m_pool.for_each([](Slot& slot) { new (&slot.blocks) Blocks(); });
}

}  // namespace ZM
