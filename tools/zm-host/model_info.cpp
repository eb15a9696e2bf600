// Reads the plug-in's model description and renders it.
#include "model_info.h"

#include "host_error.h"
#include "regular_file.h"
#include "run_summary.h"
#include "text_table.h"

namespace zm_host {

namespace {

using nlohmann::json;

// A missing key or a value of another type gives an empty text, because get<std::string>() would
// throw on a non-string; one odd field then costs a blank cell, not the whole table.
std::string text_of(const json& stream, const char* key) {
    const auto found = stream.find(key);
    return found != stream.end() && found->is_string() ? found->get<std::string>() : "";
}

// The JSON parser stores only whole numbers without a minus sign as unsigned, so 640 is read as
// 640, while -1, 640.0 and "640" all count as 0, as does a missing key.
uint64_t count_of(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_number_unsigned() ? found->get<uint64_t>() : 0;
}

// Unlike count_of this takes integers, negative values and fractions alike, since a scale may be
// 0.5 and a zero point may be written as 0.
double number_of(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_number() ? found->get<double>() : 0.0;
}

// "640x640x3" (height, width, features), or the NMS settings of an NMS output.
std::string shape_cell(const json& stream) {
    if (const auto nms = stream.find("nms"); nms != stream.end() && nms->is_object()) {
        std::string text = std::to_string(count_of(*nms, "classes")) + " classes, " +
                           std::to_string(count_of(*nms, "max_boxes_per_class")) +
                           " boxes per class";
        // A mask size that is absent or 0 adds nothing, so 80 classes with 100 boxes read "80
        // classes, 100 boxes per class".
        if (const uint64_t mask = count_of(*nms, "max_mask_bytes"); mask > 0) {
            text += ", masks up to " + std::to_string(mask) + " bytes";
        }
        return text;
    }
    // Without a "shape" the empty default makes each count 0 and the cell "0x0x0". value() throws
    // when called on anything but an object, which is why is_stream_list checks the elements
    // beforehand.
    const json shape = stream.value("shape", json::object());
    return std::to_string(count_of(shape, "height")) + "x" +
           std::to_string(count_of(shape, "width")) + "x" +
           std::to_string(count_of(shape, "features"));
}

std::string quantisation_cell(const json& stream) {
    const json quantisation = stream.value("quantisation", json::object());
    return "scale " + number_text(number_of(quantisation, "scale")) + ", zero point " +
           number_text(number_of(quantisation, "zero_point"));
}

std::vector<size_t> tensor_shape(const json& tensor) {
    std::vector<size_t> shape;
    for (const json& dimension : tensor.value("shape", json::array())) {
        // An unusable dimension becomes 0 instead of being dropped, which keeps the rank and the
        // positions of the others: [1, -1, 3] gives {1, 0, 3}.
        shape.push_back(dimension.is_number_unsigned() ? dimension.get<size_t>() : 0);
    }
    return shape;
}

std::string tensor_cell(const json& stream) {
    const auto tensor = stream.find("tensor");
    if (tensor == stream.end() || !tensor->is_object()) {
        return "none (format not served)";
    }
    return text_of(*tensor, "type") + " " + shape_text(tensor_shape(*tensor));
}

std::string streams_table(const json& streams) {
    TextTable table({{"Index", true},
                     {"Name"},
                     {"Type"},
                     {"Order"},
                     {"Shape (HxWxF)"},
                     {"Quantisation"},
                     {"Tensor"}});
    size_t index = 0;
    for (const json& stream : streams) {
        const json format = stream.value("format", json::object());
        table.add_row({std::to_string(index++), text_of(stream, "name"), text_of(format, "type"),
                       text_of(format, "order"), shape_cell(stream), quantisation_cell(stream),
                       tensor_cell(stream)});
    }
    return table.render();
}

// An empty array passes: a model may list no streams under a key, but the key itself must be
// there.
bool is_stream_list(const json& info, const char* key) {
    const auto found = info.find(key);
    if (found == info.end() || !found->is_array()) {
        return false;
    }
    for (const json& stream : *found) {
        if (!stream.is_object()) {
            return false;
        }
    }
    return true;
}

}  // namespace

json read_model_info(const PluginLibrary& plugin, const std::string& model) {
    // Opened here first: the runtime would wait for good on a FIFO and read a device for ever.
    { const RegularFile file(model, "model file"); }
    const std::string text = plugin.model_info(model);
    // With exceptions off, invalid JSON yields a discarded value that is no object, so it ends in
    // the same HostError as a wrong structure.
    json info = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!info.is_object() || !is_stream_list(info, "inputs") || !is_stream_list(info, "outputs")) {
        throw HostError("the plug-in's description of " + model +
                        " is no object of inputs and outputs: " + text.substr(0, 200));
    }
    return info;
}

std::string model_info_text(const std::string& model, const json& info) {
    // On a const json, operator[] with an absent key is undefined behaviour, so `info` must have
    // passed the checks in read_model_info; described_model relies on the same.
    const json& inputs = info["inputs"];
    const json& outputs = info["outputs"];
    return "Model: " + model + "\n\nInputs:\n" + streams_table(inputs) + "\nOutputs:\n" +
           streams_table(outputs);
}

ModelDescription described_model(const json& info) {
    ModelDescription model;
    for (const json& stream : info["inputs"]) {
        InputSpec spec;
        spec.name = text_of(stream, "name");
        const auto tensor = stream.find("tensor");
        if (tensor != stream.end() && tensor->is_object()) {
            // Throws UsageError when the type name is not one that parse_element_type knows.
            spec.type = parse_element_type(text_of(*tensor, "type"));
            spec.shape = tensor_shape(*tensor);
        }
        // An input without a tensor is added too, because `run` matches its options to inputs by
        // position.
        model.inputs.push_back(std::move(spec));
    }
    for (const json& stream : info["outputs"]) {
        // The presence of the "nms" key alone decides here; its contents are not looked at.
        model.outputs.push_back({text_of(stream, "name"), stream.contains("nms")});
    }
    return model;
}

}  // namespace zm_host
