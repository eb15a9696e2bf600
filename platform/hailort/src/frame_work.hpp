// What a device does with one frame: it reads the inputs and writes the outputs, with the
// conversions a host asked for on either side.
#pragma once

#include "model_description.hpp"

#include <hailo/buffer.hpp>

#include <cstdint>
#include <vector>

namespace hailort::sim_internal {

// The device's side of converted streams, kept by a device from frame to frame.
struct FrameScratch {
    std::vector<uint8_t> bytes;
    std::vector<MemoryView> views;
};

// REQUIRES: `views` holds one host buffer per stream of `model` (inputs first), each of its frame size.
void work_frame(const ModelDescription &model, MemoryView *views, FrameScratch &scratch);

}  // namespace hailort::sim_internal
