#include "model_description.h"

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "host_error.h"

namespace zm_host {

namespace {

using json = nlohmann::json;

ZMType element_type_of(const std::string& format_type) {
    if (format_type == "UINT8") {
        return ZM_UINT8;
    }
    if (format_type == "UINT16") {
        return ZM_UINT16;
    }
    if (format_type == "FLOAT32") {
        return ZM_FLT;
    }
    return ZM_UNDEFINED;
}

// The tensor shape the plug-in demands for an input of this format order.
std::vector<size_t> tensor_shape_of(const std::string& order, size_t height, size_t width, size_t features) {
    if (order == "NHWC") {
        return {1, height, width, features};
    }
    if (order == "FCR") {
        return {1, height * width, features};
    }
    if (order == "NHW") {
        return {1, height, width, 1};
    }
    if (order == "NC") {
        return {1, features};
    }
    if (order == "NCHW") {
        return {1, features, height, width};
    }
    return {};
}

InputSpec read_input(const json& stream) {
    const json& format = stream.at("format");
    const json& shape = stream.at("shape");
    return InputSpec{stream.at("name").get<std::string>(), element_type_of(format.at("type").get<std::string>()),
                     tensor_shape_of(format.at("order").get<std::string>(), shape.at("height").get<size_t>(),
                                     shape.at("width").get<size_t>(), shape.at("features").get<size_t>())};
}

DescribedOutput read_output(const json& stream) {
    const std::string order = stream.at("format").at("order").get<std::string>();
    return DescribedOutput{stream.at("name").get<std::string>(), order.rfind("HAILO_NMS", 0) == 0};
}

}  // namespace

std::optional<ModelDescription> read_model_description(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw HostError("cannot open model file " + path);
    }
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const json document = json::parse(text, /*cb=*/nullptr, /*allow_exceptions=*/false);
    const auto format = document.is_object() ? document.find("format") : document.end();
    if (format == document.end() || *format != "hailort-sim-model") {
        return std::nullopt;
    }
    try {
        ModelDescription description;
        for (const json& stream : document.at("inputs")) {
            description.inputs.push_back(read_input(stream));
        }
        for (const json& stream : document.at("outputs")) {
            description.outputs.push_back(read_output(stream));
        }
        return description;
    } catch (const json::exception& error) {
        throw HostError("model description " + path + " has unreadable streams: " + error.what());
    }
}

}  // namespace zm_host
