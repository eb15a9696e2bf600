// A model description file: the streams of a model, its queue, its device time and its faults.
#pragma once

#include "fault_table.hpp"

#include <hailo/expected.hpp>
#include <hailo/hailort.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace hailort::sim_internal {

struct StreamDescription {
    std::string name;
    hailo_vstream_info_t info{};
    size_t frame_size = 0;
    bool is_nms = false;
    // The device's own type when the host asked for another (FLOAT32 dequantised through
    // info.quant_info); AUTO when the host gets the device's type.
    hailo_format_type_t device_type = HAILO_FORMAT_TYPE_AUTO;
};

struct ModelDescription {
    std::string path;  // as given to create_infer_model
    std::string network_group;
    std::string network;
    std::vector<StreamDescription> inputs;
    std::vector<StreamDescription> outputs;
    std::vector<std::string> input_names;
    std::vector<std::string> output_names;
    size_t async_queue_size = 4;
    std::chrono::microseconds device_time{0};
    FaultTable faults;  // of its network group

    // Position among inputs, or inputs.size() + position among outputs; npos when unknown.
    size_t slot_of_input(const std::string &name) const;
    size_t slot_of_output(const std::string &name) const;
    const StreamDescription &stream_at_slot(size_t slot) const;
    size_t slot_count() const { return inputs.size() + outputs.size(); }
    static constexpr size_t npos = static_cast<size_t>(-1);
};

// Bytes of one frame of a stream: NMS orders by the NMS host layout, RGB4 rows padded to four
// elements, every other order height x width x features; AUTO counts as one byte per element.
size_t stream_frame_size(const hailo_vstream_info_t &info);

// A model file: one network group (version 1), or several (version 2), in the file's order.
using ModelFile = std::vector<std::shared_ptr<const ModelDescription>>;

// HAILO_OPEN_FILE_FAILURE when the file cannot be read, HAILO_INVALID_HEF (with one line on
// stderr giving the reason) when it is not a valid description.
Expected<ModelFile> load_model_file(const std::string &path);

}  // namespace hailort::sim_internal
