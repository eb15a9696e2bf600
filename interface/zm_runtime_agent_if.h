#pragma once

#include "zm_requires_cxx17.h"

// The abstract agent the host drives inference through. The host calls these operations by
// their position in the virtual table, so the order of the declarations below is part of the
// contract and must not change.

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "zm_basic_tensor.h"
#include "zm_export.h"

namespace ZM {

using json = nlohmann::json;

// Exported so that the host's type information for agents matches the plug-in's.
class ZM_EXPORT RuntimeAgentIf {
public:
    virtual ~RuntimeAgentIf() = default;

    // Configures the agent from the model-parameter document; may be called again later.
    virtual void Configure(const json& params) = 0;

    // Kept for hosts that pass an extra document along; it is ignored and may be null.
    virtual BasicTensorVector Forward(const BasicTensorVector& inputs, json* /*unused*/) {
        return Forward(inputs);
    }

    // One inference: one tensor per model input in, one tensor per model output back.
    virtual BasicTensorVector Forward(const BasicTensorVector& inputs) = 0;

    // Outputs travel only as the result of Forward: these answer 0 and an empty tensor.
    virtual size_t GetOutputTensorCount() = 0;
    virtual BasicTensor GetOutputTensor(size_t index) = 0;

    virtual std::string getModelName() const = 0;
};

}  // namespace ZM
