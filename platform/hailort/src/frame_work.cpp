/*
 * Computes a digest of a frame's inputs and passes it to the writer of the outputs, either
 * straight on the host's buffers or, where the model has a device model, through scratch buffers
 * for the converted streams.
 */
#include "frame_work.hpp"

#include "output_rule.hpp"

namespace hailort::sim_internal {

void work_frame(const ModelDescription &model, MemoryView *views, FrameScratch &scratch)
{
    if (!model.device_model) {
        write_outputs(model, frame_digest(model, views), views + model.inputs.size());
        return;
    }
    const ModelDescription &device = *model.device_model;
    const size_t slots = model.slot_count();
    size_t bytes = 0;
    for (size_t slot = 0; slot < slots; ++slot) {
        if (const auto &conversion = model.stream_at_slot(slot).conversion) {
            bytes += conversion->device_frame_size;
        }
    }
    // Sized in full before any pointer into it is taken: a later resize could move the bytes and
    // leave the views below dangling.
    scratch.bytes.resize(bytes);
    scratch.views.assign(views, views + slots);
    size_t offset = 0;
    for (size_t slot = 0; slot < slots; ++slot) {
        const auto &conversion = model.stream_at_slot(slot).conversion;
        if (!conversion) {
            continue;
        }
        uint8_t *const area = scratch.bytes.data() + offset;
        offset += conversion->device_frame_size;
        // An output's area is only reserved here; write_outputs fills it, and the last loop
        // converts it for the host.
        if (slot < model.inputs.size()) {
            to_device(*conversion, views[slot].data(), area);
        }
        scratch.views[slot] = MemoryView(area, conversion->device_frame_size);
    }
    write_outputs(device, frame_digest(device, scratch.views.data()), scratch.views.data() + model.inputs.size());
    for (size_t slot = model.inputs.size(); slot < slots; ++slot) {
        if (const auto &conversion = model.stream_at_slot(slot).conversion) {
            to_host(*conversion, scratch.views[slot].data(), views[slot].data());
        }
    }
}

}  // namespace hailort::sim_internal
