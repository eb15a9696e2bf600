// The input tensors of one frame of zeros, made from the plug-in's description of the model
// (getModelInfo): each input's "tensor" is the type and shape Forward takes.
#pragma once

#include <zm_basic_tensor.h>
#include <zm_runtime_agent_if.h>

#include <stdexcept>
#include <string>
#include <vector>

inline ZMType tensor_type(const std::string& name) {
    for (ZMType type : {ZM_FLT, ZM_UINT8, ZM_UINT16}) {
        if (name == ZMType2str(type)) {
            return type;
        }
    }
    throw std::runtime_error("no input tensor of type " + name);
}

inline ZM::BasicTensorVector zero_inputs(const ZM::json& info) {
    ZM::BasicTensorVector inputs;
    for (const ZM::json& input : info.at("inputs")) {
        const std::string name = input.at("name").get<std::string>();
        const ZM::json& tensor = input.at("tensor");
        if (tensor.is_null()) {
            throw std::runtime_error("the agent serves no tensor for the format of " + name);
        }
        ZM::BasicTensor zeros;
        zeros.alloc(static_cast<int>(inputs.size()), name,
                    tensor.at("shape").get<std::vector<size_t>>(),
                    tensor_type(tensor.at("type").get<std::string>()), {},
                    /*data_=*/nullptr);  // an owned, zero-filled buffer
        inputs.push_back(std::move(zeros));
    }
    return inputs;
}
