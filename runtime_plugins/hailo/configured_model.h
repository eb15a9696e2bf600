#pragma once

// What Configure learns of the configured model for Forward: each input and each output, by
// index in the infer model's order, with its name, its stream description and, for an output,
// its frame size and the tensor its frames become. A frame then looks nothing up by name and asks
// the runtime nothing that stays the same from frame to frame.

#include <cstddef>
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <hailo/hailort.hpp>

#include "zm_basic_tensor.h"

namespace ZM {

// The tensor element a stream format type stands for; ZM_UNDEFINED, size 0, for types not served.
struct ElementFormat {
    ZMType type;
    uint32_t size;
};
ElementFormat element_format(hailo_format_type_t type);

// Bytes of a dense frame; 32-bit arithmetic as the runtime's own frame sizes use.
uint32_t dense_frame_size(const hailo_3d_image_shape_t& shape, uint32_t element_size);

// The tensor shape an input stream's format order requires, in place: Forward checks it for
// every frame. No dimensions for orders not served.
struct RequiredShape {
    std::array<size_t, 4> dimensions{};
    size_t count = 0;

    bool matches(const std::vector<size_t>& shape) const {
        return std::equal(dimensions.begin(), dimensions.begin() + count, shape.begin(),
                          shape.end());
    }
    std::vector<size_t> to_vector() const {
        return {dimensions.begin(), dimensions.begin() + count};
    }
};

RequiredShape required_input_shape(const hailo_vstream_info_t& info);

// The size a frame of an output should have by its description.
uint32_t expected_output_size(const hailo_vstream_info_t& info, uint32_t element_size);

// How frames of `length` bytes of an output with this description become a tensor. NMS frames,
// masked or not, are a flat list of elements, [1, length / element size]: their shape fields
// are class and box counts, not dimensions of the frame.
struct OutputLayout {
    ElementFormat element;      // ZM_UNDEFINED: the conversion refuses the output
    std::vector<size_t> shape;  // empty when the element is not served
    size_t expected_size = 0;   // what the description predicts a frame holds
    BasicTensor::quant_params_t::scale_t quantisation;
};
OutputLayout output_layout(const hailo_vstream_info_t& info, size_t length);

struct ModelInput {
    std::string name;
    hailo_vstream_info_t description;
};

struct ModelOutput {
    std::string name;
    hailo_vstream_info_t description;
    size_t frame_size;  // the runtime's: the length bound and converted at every frame
    OutputLayout layout;
};

struct ConfiguredModel {
    std::vector<ModelInput> inputs;
    std::vector<ModelOutput> outputs;
};

// The description the model file gives under `name`, the last one should two share it; all
// zeros when none does, which the conversions refuse.
hailo_vstream_info_t description_named(const std::vector<hailo_vstream_info_t>& descriptions,
                                       const std::string& name);

}  // namespace ZM
