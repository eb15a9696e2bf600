// The model a configured model serves: the infer model's streams in the formats the host asked for.
#pragma once

#include "states.hpp"

#include <hailo/expected.hpp>

#include <memory>

namespace hailort::sim_internal {

// The description itself when the host asked for nothing new; HAILO_INVALID_ARGUMENT for a type
// pair the runtime does not convert (a narrowing cast among them).
Expected<std::shared_ptr<const ModelDescription>> host_model(const InferModelState &infer_model);

// The same stream's vstream info alone, which its format and frame size come from: asked at every
// frame, so it copies no text of the description.
hailo_vstream_info_t requested_info(const InferStreamState &stream);

}  // namespace hailort::sim_internal
