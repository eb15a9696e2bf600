#pragma once

// What a Forward call needs of its own besides its completion: bindings copied from the model's
// template, and one output block per output with the list that holds them. Copying the bindings
// and owning each block cost heap allocations at every frame; a slot keeps all of it from frame
// to frame instead, so that a warm call allocates nothing here. A slot serves one call at a time,
// taken and given back without a lock; calls beyond the slots get resources of their own, which
// end with the call.

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include <hailo/hailort.hpp>

namespace ZM {

class FrameSlots {
    struct Slot;

public:
    using Bindings = hailort::ConfiguredInferModel::Bindings;
    using Blocks = std::vector<std::shared_ptr<unsigned char>>;

    static constexpr size_t kSlots = 64;

    FrameSlots() = default;
    FrameSlots(const FrameSlots&) = delete;
    FrameSlots& operator=(const FrameSlots&) = delete;

    // One call's resources, given back when it leaves scope.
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

    private:
        friend class FrameSlots;
        Held(Slot* slot, std::unique_ptr<Slot> own) noexcept;

        Slot* m_slot;
        std::unique_ptr<Slot> m_own;  // when no slot was free
    };

    // A free slot, whose bindings are copied from `bindings_template` the first time, or
    // resources of the call's own when every slot is held. The copy's failure propagates.
    Held take(const Bindings& bindings_template);

    // Drops what the slots keep: the blocks go back to their pool, the bindings end. REQUIRES:
    // no slot is held, and the bindings are the model's that is about to be released.
    void clear() noexcept;

    // In a forked child: the slots that the parent's calls held stay theirs, and the blocks of
    // every slot belong to the parent's block pool, which the child replaces. Both are left
    // untouched rather than released; the slots start again empty but for the idle bindings.
    void restart_in_child() noexcept;

private:
    // Its own cache line: each call writes its slot's flag twice.
    struct alignas(64) Slot {
        std::atomic<bool> held{false};
        std::unique_ptr<Bindings> bindings;
        Blocks blocks;
    };

    std::array<Slot, kSlots> m_slots;
};

}  // namespace ZM
