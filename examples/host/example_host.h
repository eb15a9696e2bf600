// What both example hosts do alike: read their arguments, make one frame of zero inputs from the
// plug-in's description of the model (getModelInfo: each input's "tensor" is the type and shape
// Forward takes), and print the outputs.
#pragma once

#include <zm_basic_tensor.h>
#include <zm_runtime_agent_if.h>

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct HostArguments {
    std::string model;
    ZM::json configuration;  // {"DEVICE": [{"DeviceType": ARCH}]}
};

// MODEL [ARCH], ARCH defaulting to HAILO8; nothing, after the usage, when MODEL is missing.
inline std::optional<HostArguments> host_arguments(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MODEL [ARCH]\n", argv[0]);
        return std::nullopt;
    }
    const std::string architecture = argc > 2 ? argv[2] : "HAILO8";
    return HostArguments{argv[1], {{"DEVICE", {{{"DeviceType", architecture}}}}}};
}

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

inline void print_outputs(const ZM::BasicTensorVector& outputs) {
    for (const ZM::BasicTensor& output : outputs) {
        std::printf("output %s: %s, %zu elements\n", output.name.c_str(), ZMType2str(output.type()),
                    output.linear_size);
    }
}
