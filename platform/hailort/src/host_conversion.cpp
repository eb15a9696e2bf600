// Compiled with -O3: these loops run over every element of a converted frame.
#include "host_conversion.hpp"

#include <cstring>
#include <limits>
#include <type_traits>

namespace hailort::sim_internal {

namespace {

// Host buffers need not be aligned for their element type.
template <typename T>
T load(const uint8_t *bytes, size_t index)
{
    T value;
    std::memcpy(&value, bytes + index * sizeof(T), sizeof(T));
    return value;
}

template <typename T>
void store(uint8_t *bytes, size_t index, T value)
{
    std::memcpy(bytes + index * sizeof(T), &value, sizeof(T));
}

// Rounds half to even whatever the caller's floating-point rounding mode, and saturates at the
// type's limits; NaN gives 0.
template <typename Q>
Q round_saturated(float value)
{
    constexpr float top = static_cast<float>(std::numeric_limits<Q>::max());
    if (!(value > 0.0f)) {
        return 0;
    }
    if (value >= top) {
        return std::numeric_limits<Q>::max();
    }
    auto whole = static_cast<uint32_t>(value);  // truncates: value is in (0, top)
    const float fraction = value - static_cast<float>(whole);
    if (fraction > 0.5f || (fraction == 0.5f && (whole & 1u) != 0)) {
        ++whole;
    }
    return static_cast<Q>(whole);
}

// As the runtime quantises: the identity quantisation only rounds; any other clips to the
// stream's limits first.
template <typename Q>
Q quantise(float value, const hailo_quant_info_t &quant)
{
    if (quant.qp_scale == 1.0f && quant.qp_zp == 0.0f) {
        return round_saturated<Q>(value);
    }
    const float clipped =
        value >= quant.limvals_max ? quant.limvals_max : (value <= quant.limvals_min ? quant.limvals_min : value);
    return round_saturated<Q>(clipped / quant.qp_scale + quant.qp_zp);
}

template <typename From, typename To, typename Convert>
void move_elements(const StreamConversion &conversion, const Layout &from_layout, const uint8_t *from,
                   const Layout &to_layout, uint8_t *to, Convert convert)
{
    const hailo_3d_image_shape_t &shape = conversion.shape;
    if (conversion.flat) {
        const size_t count = size_t{shape.height} * shape.width * shape.features;
        for (size_t i = 0; i < count; ++i) {
            store<To>(to, i, convert(load<From>(from, i)));
        }
        return;
    }
    for (size_t y = 0; y < shape.height; ++y) {
        for (size_t x = 0; x < shape.width; ++x) {
            const size_t from_base = y * from_layout.row + x * from_layout.column;
            const size_t to_base = y * to_layout.row + x * to_layout.column;
            for (size_t c = 0; c < shape.features; ++c) {
                store<To>(to, to_base + c * to_layout.feature,
                          convert(load<From>(from, from_base + c * from_layout.feature)));
            }
        }
    }
}

template <typename T>
void copy_elements(const StreamConversion &conversion, const Layout &from_layout, const uint8_t *from,
                   const Layout &to_layout, uint8_t *to)
{
    if (conversion.flat) {
        const hailo_3d_image_shape_t &shape = conversion.shape;
        std::memcpy(to, from, size_t{shape.height} * shape.width * shape.features * sizeof(T));
        return;
    }
    move_elements<T, T>(conversion, from_layout, from, to_layout, to, [](T value) { return value; });
}

// A copy between layouts of the element size of `type`.
void copy_by_size(const StreamConversion &conversion, hailo_format_type_t type, const Layout &from_layout,
                  const uint8_t *from, const Layout &to_layout, uint8_t *to)
{
    switch (element_size(type)) {
    case 2: copy_elements<uint16_t>(conversion, from_layout, from, to_layout, to); break;
    case 4: copy_elements<uint32_t>(conversion, from_layout, from, to_layout, to); break;
    default: copy_elements<uint8_t>(conversion, from_layout, from, to_layout, to); break;
    }
}

template <typename Q>
void dequantise_from(const StreamConversion &conversion, const uint8_t *device, uint8_t *host)
{
    const hailo_quant_info_t quant = conversion.quant;
    if (conversion.elements == ElementConversion::cast_to_float) {
        move_elements<Q, float>(conversion, conversion.device_layout, device, conversion.host_layout, host,
                                [](Q value) { return static_cast<float>(value); });
        return;
    }
    move_elements<Q, float>(conversion, conversion.device_layout, device, conversion.host_layout, host,
                            [quant](Q value) { return (static_cast<float>(value) - quant.qp_zp) * quant.qp_scale; });
}

}  // namespace

size_t element_size(hailo_format_type_t type)
{
    switch (type) {
    case HAILO_FORMAT_TYPE_UINT16: return 2;
    case HAILO_FORMAT_TYPE_FLOAT32: return 4;
    default: return 1;
    }
}

Layout layout_of(hailo_format_order_t order, const hailo_3d_image_shape_t &shape)
{
    const size_t height = shape.height;
    const size_t width = shape.width;
    const size_t features = shape.features;
    switch (order) {
    case HAILO_FORMAT_ORDER_NHCW: return {features * width, 1, width};
    case HAILO_FORMAT_ORDER_NCHW: return {width, 1, height * width};
    case HAILO_FORMAT_ORDER_RGB4: return {(width * features + 3) / 4 * 4, features, 1};
    default: return {width * features, features, 1};
    }
}

void to_device(const StreamConversion &conversion, const uint8_t *host, uint8_t *device)
{
    if (!conversion.flat) {
        std::memset(device, 0, conversion.device_frame_size);  // the padding of RGB4 rows
    }
    const hailo_quant_info_t quant = conversion.quant;
    switch (conversion.elements) {
    case ElementConversion::quantise:
        if (conversion.device_type == HAILO_FORMAT_TYPE_UINT16) {
            move_elements<float, uint16_t>(conversion, conversion.host_layout, host, conversion.device_layout, device,
                                           [quant](float value) { return quantise<uint16_t>(value, quant); });
        } else {
            move_elements<float, uint8_t>(conversion, conversion.host_layout, host, conversion.device_layout, device,
                                          [quant](float value) { return quantise<uint8_t>(value, quant); });
        }
        break;
    case ElementConversion::widen:
        move_elements<uint8_t, uint16_t>(conversion, conversion.host_layout, host, conversion.device_layout, device,
                                         [](uint8_t value) { return static_cast<uint16_t>(value); });
        break;
    default:
        copy_by_size(conversion, conversion.device_type, conversion.host_layout, host, conversion.device_layout,
                     device);
        break;
    }
}

void to_host(const StreamConversion &conversion, const uint8_t *device, uint8_t *host)
{
    switch (conversion.elements) {
    case ElementConversion::dequantise:
    case ElementConversion::cast_to_float:
        if (conversion.device_type == HAILO_FORMAT_TYPE_UINT16) {
            dequantise_from<uint16_t>(conversion, device, host);
        } else {
            dequantise_from<uint8_t>(conversion, device, host);
        }
        break;
    case ElementConversion::widen:
        move_elements<uint8_t, uint16_t>(conversion, conversion.device_layout, device, conversion.host_layout, host,
                                         [](uint8_t value) { return static_cast<uint16_t>(value); });
        break;
    default:
        copy_by_size(conversion, conversion.device_type, conversion.device_layout, device, conversion.host_layout,
                     host);
        break;
    }
}

}  // namespace hailort::sim_internal
