// A model description file: the streams of a model, its queue, its device time and its faults.
#pragma once

#include "fault_table.hpp"
#include "host_conversion.hpp"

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
    // How the host's frame becomes the device's or the device's the host's; none when the bytes
    // pass as they are.
    std::shared_ptr<const StreamConversion> conversion;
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
    // In the formats a host asked for: the streams as the device has them (the converted ones in
    // the device's format, the rest as here), and what every frame ends with when an order pair
    // cannot be converted. Null and HAILO_SUCCESS for a description as loaded.
    std::shared_ptr<const ModelDescription> device_model;
    hailo_status frame_refusal = HAILO_SUCCESS;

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

// HAILO_OPEN_FILE_FAILURE when the file cannot be opened, HAILO_FILE_OPERATION_FAILURE when it is
// not a regular file, cannot be read or is shorter than any model file, HAILO_INVALID_HEF (with
// one line on stderr giving the reason) when it is not a valid description.
Expected<ModelFile> load_model_file(const std::string &path);

// The description in `text`; `path` names it in the line HAILO_INVALID_HEF writes.
Expected<ModelFile> parse_model_text(const std::string &text, const std::string &path);

// What a Hef holds: the network groups of one model file, or the one an infer model serves.
struct HefContent {
    ModelFile groups;
};

}  // namespace hailort::sim_internal
