// What the run summary shows of an output tensor, classifier scores included.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zm_basic_tensor.h"

namespace zm_host {

struct ClassScore {
    size_t class_index = 0;
    double score = 0;  // dequantised: (value - zero point) x scale
};

// What the summary shows of one output tensor.
struct OutputDescription {
    int32_t id = -1;
    std::string name;
    ZMType type = ZM_UNDEFINED;
    std::vector<size_t> shape;
    ZM::BasicTensor::quant_params_t quant_params;
    std::vector<ClassScore> top_classes;  // filled only for a classifier output
};

// Describes an output; when `may_be_classifier` is true and the tensor is one row of scores
// (every dimension but the last is 1), its `top_count` best classes are listed, best first (ties
// by lower index).
OutputDescription describe_output(const ZM::BasicTensor& tensor, bool may_be_classifier,
                                  size_t top_count = 5);

}  // namespace zm_host
