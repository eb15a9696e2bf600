#pragma once

// What a Forward call needs of its own besides its completion: bindings copied from the model's
// template, the handles of their streams, and one output block per output with the list that
// holds them. Copying the bindings, looking their streams up by name and owning each block cost
// heap allocations or searches at every frame; a slot keeps all of it from frame to frame
// instead, so that a warm call allocates nothing here and names no stream. It also holds the room
// of the list its next frame returns, reserved when the allocator gains from it (see the agent's
// conversion of the outputs). A slot serves one call
// at a time, taken and given back without a lock; there are as many slots as calls have ever run at
// once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <hailo/hailort.hpp>

#include "slot_pool.h"
#include "zm_basic_tensor.h"

namespace ZM {

class FrameSlots {
    struct Slot;

public:
    using Bindings = hailort::ConfiguredInferModel::Bindings;
    using Blocks = std::vector<std::shared_ptr<unsigned char>>;
    using Stream = Bindings::InferStream;

    // The handles the slot's bindings gave for the model's inputs and outputs, in its order:
    // setting a buffer through one sets it in those bindings. Empty until a frame has got them
    // all.
    struct Streams {
        std::vector<Stream> inputs;
        std::vector<Stream> outputs;
    };

    FrameSlots() = default;
    FrameSlots(const FrameSlots&) = delete;
    FrameSlots& operator=(const FrameSlots&) = delete;

    // One call's slot, given back when it leaves scope.
    class Held {
    public:
        ~Held();
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

        // A copy of the template, still holding the buffers an earlier frame of the slot set:
        // the call sets every buffer anew.
        Bindings& bindings() noexcept;
        // The blocks earlier frames of the slot used, one per output once a frame has set them
        // all; entries may be missing or null.
        Blocks& blocks() noexcept;
        // The handles of the bindings' streams, kept with them.
        Streams& streams() noexcept;
        // An empty list with room for `count` tensors: the one the slot's last frame reserved
        // if it has that room, else a new one; the allocation's failure propagates.
        BasicTensorVector take_results(size_t count);
        // Reserves the list the slot's next frame returns its `count` tensors in. Should that
        // fail, the next frame reserves its own.
        void reserve_results(size_t count) noexcept;

    private:
        friend class FrameSlots;
        Held(FrameSlots& slots, uint32_t index) noexcept;

        FrameSlots& m_slots;
        uint32_t m_index;
    };

    // A free slot, whose bindings are copied from `bindings_template` the first time; a new
    // one when every slot is held. The copy's failure, or the new slot's, propagates.
    Held take(const Bindings& bindings_template);

    // Drops what the slots keep: the blocks go back to their pool, the streams and bindings end,
    // the reserved lists are freed.
    // Slots still held are left alone. REQUIRES: no call takes or gives back a slot meanwhile, and
    // the bindings are the model's that is about to be released.
    void clear() noexcept;

    // In a forked child: the slots that the parent's calls held stay theirs, never given back,
    // and the blocks of every slot belong to the parent's block pool, which the child
    // replaces. Both are left untouched rather than released; the other slots keep their
    // bindings and streams.
    void restart_in_child() noexcept;

private:
    // Its own cache line: each call writes its slot.
    struct alignas(64) Slot {
        bool held = false;  // ordered by the pool's taking and giving back
        std::unique_ptr<Bindings> bindings;
        Streams streams;  // of `bindings`, which they keep alive: they end with them
        Blocks blocks;
        BasicTensorVector results;  // always empty; its room serves the next frame
    };

    SlotPool<Slot> m_pool;
};

}  // namespace ZM
