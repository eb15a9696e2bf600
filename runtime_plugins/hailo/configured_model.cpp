/*
 * Turns the runtime's stream descriptions into what tensors need: element type, shape, byte count
 * and quantisation. output_layout draws the others together for an output, while
 * required_input_shape serves inputs alone. The expected size comes from the description and not
 * from the length passed in, so the two can be compared. An element type or input order not served
 * comes back as an undefined element or an empty shape.
 */
#include "configured_model.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace ZM {

namespace {

// A zero point outside the signed 64-bit range (or not a number) would make the truncation
// undefined; such a model is saturated instead, NaN giving 0.
int64_t truncated_zero_point(float zero_point) {
    // The largest int64_t, 2^63 - 1, has no exact float, so the upper test uses 2^63 itself with
    // >=.
    constexpr float kLimit = 9223372036854775808.0f;  // 2^63
    if (std::isnan(zero_point)) {
        return 0;
    }
    if (zero_point >= kLimit) {
        return std::numeric_limits<int64_t>::max();
    }
    // Strictly below: -2^63 is itself a valid int64_t and goes through the cast.
    if (zero_point < -kLimit) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(zero_point);
}

}  // namespace

ElementFormat element_format(hailo_format_type_t type) {
    switch (type) {
        case HAILO_FORMAT_TYPE_UINT8: return {ZM_UINT8, 1};
        case HAILO_FORMAT_TYPE_UINT16: return {ZM_UINT16, 2};
        case HAILO_FORMAT_TYPE_FLOAT32: return {ZM_FLT, 4};
        default: return {ZM_UNDEFINED, 0};
    }
}

uint32_t dense_frame_size(const hailo_3d_image_shape_t& shape, uint32_t element_size) {
    return shape.height * shape.width * shape.features * element_size;
}

uint32_t expected_output_size(const hailo_vstream_info_t& info, uint32_t element_size) {
    switch (info.format.order) {
        case HAILO_FORMAT_ORDER_HAILO_NMS:
        case HAILO_FORMAT_ORDER_HAILO_NMS_WITH_BYTE_MASK:
            // The description keeps nms_shape in the same storage as shape, so the dense formula
            // would multiply class and box counts here.
            return hailort::HailoRTCommon::get_nms_host_frame_size(info.nms_shape, info.format);
        case HAILO_FORMAT_ORDER_RGB4: {
            // Rows are padded to a multiple of 4: width 5 with 3 features gives 15, rounded up to
            // 16, while 12 stays 12.
            const uint32_t row = (info.shape.width * info.shape.features + 3u) / 4u * 4u;
            return info.shape.height * row * element_size;
        }
        default: return dense_frame_size(info.shape, element_size);
    }
}

RequiredShape required_input_shape(const hailo_vstream_info_t& info) {
    const size_t h = info.shape.height;
    const size_t w = info.shape.width;
    const size_t f = info.shape.features;
    switch (info.format.order) {
        case HAILO_FORMAT_ORDER_NHWC: return {{1, h, w, f}, 4};
        // Rows and columns are flattened into one dimension: 20 x 20 x 85 requires {1, 400, 85}.
        case HAILO_FORMAT_ORDER_FCR: return {{1, h * w, f}, 3};
        case HAILO_FORMAT_ORDER_NHW: return {{1, h, w, 1}, 4};
        case HAILO_FORMAT_ORDER_NC: return {{1, f}, 2};
        case HAILO_FORMAT_ORDER_NCHW: return {{1, f, h, w}, 4};
        // A count of 0 matches only a tensor shape without dimensions.
        default: return {};
    }
}

OutputLayout output_layout(const hailo_vstream_info_t& info, size_t length) {
    OutputLayout layout;
    layout.element = element_format(info.format.type);
    // Returning here also keeps the element size of 0 out of the divisions below.
    if (layout.element.type == ZM_UNDEFINED) {
        return layout;
    }
    const size_t h = info.shape.height;
    const size_t w = info.shape.width;
    const size_t f = info.shape.features;
    switch (info.format.order) {
        case HAILO_FORMAT_ORDER_HAILO_NMS: layout.shape = {1, length / layout.element.size}; break;
        // With 4-byte elements, 10 bytes give (10 + 3) / 4 = 3 elements, where plain division
        // would give 2.
        case HAILO_FORMAT_ORDER_HAILO_NMS_WITH_BYTE_MASK:
            // The mask bytes after the detections make a length of any size: the last element
            // is padded with zeros rather than a byte of the mask lost.
            layout.shape = {1, (length + layout.element.size - 1) / layout.element.size};
            break;
        case HAILO_FORMAT_ORDER_NHWC:
        // Unlike an NHWC input, which keeps four dimensions, such an output is flattened: 80 x 80
        // x 64 becomes {1, 6400, 64}.
        case HAILO_FORMAT_ORDER_FCR: layout.shape = {1, h * w, f}; break;
        default: layout.shape = {1, h, w, f}; break;
    }
    layout.expected_size = expected_output_size(info, layout.element.size);
    layout.quantisation = {static_cast<double>(info.quant_info.qp_scale),
                           truncated_zero_point(info.quant_info.qp_zp)};
    return layout;
}

hailo_vstream_info_t description_named(const std::vector<hailo_vstream_info_t>& descriptions,
                                       const std::string& name) {
    // Walking from the back makes the last of two equal names win.
    for (auto info = descriptions.rbegin(); info != descriptions.rend(); ++info) {
        // The bounded length copes with a name that fills its array without a terminator.
        const size_t length = strnlen(info->name, sizeof(info->name));
        if (length == name.size() && std::memcmp(info->name, name.data(), length) == 0) {
            return *info;
        }
    }
    return hailo_vstream_info_t{};
}

}  // namespace ZM
