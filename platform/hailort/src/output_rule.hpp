// The outputs a frame gets: a deterministic function of that frame's inputs (rule "digest-v1").
#pragma once

#include "model_description.hpp"

#include <hailo/buffer.hpp>

#include <cstdint>

namespace hailort::sim_internal {

// REQUIRES: one view per input in the model's input order, each exactly one frame long.
uint64_t frame_digest(const ModelDescription &model, const MemoryView *inputs);

// REQUIRES: one view per output in the model's output order, each exactly one frame long.
void write_outputs(const ModelDescription &model, uint64_t digest, MemoryView *outputs);

}  // namespace hailort::sim_internal
