// What the runtime does on the host between a host's frame and the device's: quantising,
// dequantising and widening element types, and moving elements between orders.
#pragma once

#include <hailo/hailort.h>

#include <cstddef>
#include <cstdint>

namespace hailort::sim_internal {

// Where element (row y, column x, feature c) of a frame lies, in elements from its start.
struct Layout {
    size_t row = 0;
    size_t column = 0;
    size_t feature = 0;
};

enum class ElementConversion {
    copy,         // the same type on both sides
    quantise,     // FLOAT32 host input to an integer device type: clip, scale, round half to even, saturate
    widen,        // UINT8 to UINT16
    dequantise,   // integer device output to FLOAT32 host: (value - zero point) x scale
    cast_to_float // integer device output to FLOAT32 host, value as it is
};

// One stream's conversion, fixed at configure.
struct StreamConversion {
    hailo_format_type_t host_type = HAILO_FORMAT_TYPE_AUTO;
    hailo_format_type_t device_type = HAILO_FORMAT_TYPE_AUTO;
    ElementConversion elements = ElementConversion::copy;
    hailo_3d_image_shape_t shape{};
    Layout host_layout;
    Layout device_layout;
    bool flat = true;  // both layouts are the same dense one: element i goes to element i
    hailo_quant_info_t quant{};
    size_t device_frame_size = 0;
};

// Bytes per element of a format type; AUTO and unknown types count as one.
size_t element_size(hailo_format_type_t type);

// The layout of `order` with `shape`, for the orders whose elements the stand-in moves (NHWC,
// NHCW, NCHW, RGB4); every other order is kept as NHWC would be.
Layout layout_of(hailo_format_order_t order, const hailo_3d_image_shape_t &shape);

// REQUIRES: `host` holds a whole host frame and `device` room for a device frame.
void to_device(const StreamConversion &conversion, const uint8_t *host, uint8_t *device);
void to_host(const StreamConversion &conversion, const uint8_t *device, uint8_t *host);

}  // namespace hailort::sim_internal
