// `zm-host info`: a model's inputs and outputs as the plug-in describes them, and the inputs
// `run` feeds a model without a description of its own.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model_description.h"
#include "plugin_library.h"

namespace zm_host {

// The plug-in's description of the model file ({"inputs": [...], "outputs": [...]}, see
// getModelInfo). Throws HostError when the file is no regular file (the runtime would block on a
// FIFO) or the plug-in's text is no such object; the plug-in's own report when the runtime
// cannot read the model.
nlohmann::json read_model_info(const PluginLibrary& plugin, const std::string& model);

// Two tables, inputs and outputs: index, name, type, order, shape or NMS settings,
// quantisation and the tensor Forward takes or gives.
std::string model_info_text(const std::string& model, const nlohmann::json& info);

// What `run` needs of the model, from the plug-in's description: each input's type and shape as
// Forward takes it (ZM_UNDEFINED and no shape where the agent serves no tensor) and which
// outputs are NMS detections.
ModelDescription described_model(const nlohmann::json& info);

}  // namespace zm_host
