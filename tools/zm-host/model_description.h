// What `zm-host run` takes from the runtime stand-in's model description file.
#pragma once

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

// The description in the file, or nothing when the file is no stand-in model description (a
// compiled model for the real runtime, for example). Throws HostError when the file cannot be
// read or is a description with unreadable streams.
std::optional<ModelDescription> read_model_description(const std::string& path);

}  // namespace zm_host
