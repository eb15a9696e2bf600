// Input tensors for `zm-host run`: shapes and element types from options or the description.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zm_basic_tensor.h"

namespace zm_host {

// What one model input needs: the agent's interface does not report it, so it comes from the
// command line or from the model description file.
struct InputSpec {
    std::string name;
    ZMType type = ZM_UNDEFINED;
    std::vector<size_t> shape;
};

// "1,224,224,3" or "1x224x224x3"; throws UsageError on anything else.
std::vector<size_t> parse_shape(const std::string& text);
// An element type by its ZMType name ("ZM_UINT8") or a short name ("uint8", "float32"), in any
// case; throws UsageError otherwise.
ZMType parse_element_type(const std::string& text);

// The inputs to feed: the described ones, with --input-shape and --input-type (the i-th option
// for the i-th input) taking precedence. Without a description both options are needed for
// every input. Throws UsageError when the options do not fit the model.
std::vector<InputSpec> resolve_input_specs(const std::vector<InputSpec>* described,
                                           const std::vector<std::string>& shapes,
                                           const std::vector<std::string>& types);

// One owned tensor per input: with `files` empty filled with random values from `seed`,
// otherwise with the bytes of the i-th file, which must be a regular file exactly one frame long.
ZM::BasicTensorVector make_input_tensors(const std::vector<InputSpec>& specs,
                                         const std::vector<std::string>& files, uint32_t seed);

}  // namespace zm_host
