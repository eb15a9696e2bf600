// What `zm-host run` takes from the runtime stand-in's model description file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "input_tensors.h"

namespace zm_host {

struct DescribedOutput {
    std::string name;
    bool nms = false;  // detections in the NMS layout, not class scores
};

// What zm-host takes from a model description file of the runtime stand-in.
struct ModelDescription {
    // Type and shape of each input as the plug-in will demand them; ZM_UNDEFINED or an empty
    // shape where the description's format has no tensor equivalent.
    std::vector<InputSpec> inputs;
    std::vector<DescribedOutput> outputs;
};

// Model descriptions are small; a larger file starting like JSON is no description.
constexpr size_t largest_description_bytes = size_t{4} << 20;

// The description in the file, or nothing when the file holds no JSON object (a compiled model
// for the real runtime, for example); only the first largest_description_bytes + 1 bytes are
// read. A JSON file is taken as a description: throws HostError when the file cannot be read or
// is no regular file (a FIFO, a device), and naming the place of the first thing that is broken
// ("inputs[1].shape.width is not a whole number of 0 or more", invalid JSON with its line and
// column, another "format") otherwise.
std::optional<ModelDescription> read_model_description(const std::string& path);

}  // namespace zm_host
