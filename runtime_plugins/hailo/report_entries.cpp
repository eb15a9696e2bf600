#include "report_entries.h"

#include <cstring>
#include <vector>

#include "configured_model.h"
#include "hailo_runtime_agent_internal.h"

namespace ZM {

namespace {

// Identity texts fill their fields without a NUL when they are as long as the field.
std::string identity_field(const char* text, size_t capacity) {
    return std::string(text, strnlen(text, capacity));
}

bool is_nms_order(hailo_format_order_t order) {
    return order == HAILO_FORMAT_ORDER_HAILO_NMS ||
           order == HAILO_FORMAT_ORDER_HAILO_NMS_WITH_BYTE_MASK;
}

// The tensor Forward takes for an input or gives for an output; null where it serves none.
json stream_tensor(const hailo_vstream_info_t& info) {
    const ElementFormat element = element_format(info.format.type);
    if (element.type == ZM_UNDEFINED) {
        return nullptr;
    }
    std::vector<size_t> shape;
    if (info.direction == HAILO_H2D_STREAM) {
        shape = required_input_shape(info).to_vector();
        if (shape.empty()) {
            return nullptr;
        }
    } else {
        shape = output_layout(info, expected_output_size(info, element.size)).shape;
    }
    return {{"type", ZMType2str(element.type)}, {"shape", shape}};
}

}  // namespace

// A device may report any bytes: each byte sequence that is not UTF-8 is written as U+FFFD (the
// replacement character, the UTF-8 bytes EF BF BD), so valid text stays byte for byte as the
// device gave it and the report is always valid JSON.
std::string report_text(const json& entry) {
    return entry.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string device_entry(size_t index, const std::string& id,
                         const hailo_device_identity_t& identity, const char* architecture) {
    const hailo_firmware_version_t& firmware = identity.fw_version;
    return report_text({
        {"@Index", index},
        {"Board Name", identity_field(identity.board_name, sizeof(identity.board_name))},
        {"Device Architecture", architecture},
        {"Firmware Version", std::to_string(firmware.major) + "." + std::to_string(firmware.minor) +
                                 "." + std::to_string(firmware.revision)},
        {"ID", id},
        {"Part Number", identity_field(identity.part_number, sizeof(identity.part_number))},
        {"Product Name", identity_field(identity.product_name, sizeof(identity.product_name))},
        {"Serial Number", identity_field(identity.serial_number, sizeof(identity.serial_number))},
    });
}

// Its architecture is unknown, so every report lists it: by index, identifier and the failure,
// without the identity's members.
std::string unreadable_device_entry(size_t index, const std::string& id,
                                    const std::string& failure) {
    return report_text({{"@Index", index}, {"Error", failure}, {"ID", id}});
}

json stream_entry(const hailo_vstream_info_t& info) {
    json entry = {
        {"name", identity_field(info.name, sizeof(info.name))},
        {"network", identity_field(info.network_name, sizeof(info.network_name))},
        {"format",
         {{"type", format_type_name(info.format.type)},
          {"order", format_order_name(info.format.order)}}},
        {"quantisation",
         {{"scale", info.quant_info.qp_scale},
          {"zero_point", info.quant_info.qp_zp},
          {"limits", {info.quant_info.limvals_min, info.quant_info.limvals_max}}}},
        {"tensor", stream_tensor(info)},
    };
    if (is_nms_order(info.format.order)) {
        entry["nms"] = {{"classes", info.nms_shape.number_of_classes},
                        {"max_boxes_per_class", info.nms_shape.max_bboxes_per_class},
                        {"max_mask_bytes", info.nms_shape.max_accumulated_mask_size}};
    } else {
        entry["shape"] = {{"height", info.shape.height},
                          {"width", info.shape.width},
                          {"features", info.shape.features}};
    }
    return entry;
}

}  // namespace ZM
