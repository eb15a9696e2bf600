// Compiled with -O3: these loops run over every element of a converted frame.
#include "host_conversion.hpp"

#include <cfenv>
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

// As in load(), `index` counts elements of T rather than bytes, which is the unit the strides of
// Layout use too.
template <typename T>
void store(uint8_t *bytes, size_t index, T value)
{
    std::memcpy(bytes + index * sizeof(T), &value, sizeof(T));
}

// Rounds half to even and saturates at the type's limits; NaN gives 0. Adding and taking away
// 2^23 leaves a float below it rounded to the nearest integer in the default rounding mode, which
// the caller sets: in plain arithmetic, so that the loops vectorise.
template <typename Q>
Q round_saturated(float value)
{
    constexpr float top = static_cast<float>(std::numeric_limits<Q>::max());
    constexpr float two_to_23 = 8388608.0f;
    float clamped = value > 0.0f ? value : 0.0f;  // NaN compares false
    clamped = clamped < top ? clamped : top;
    // Floats from 2^23 up to 2^24 are 1 apart, so the sum has no room for a fraction: 2.5 becomes
    // 8388610 and gives 2, 3.5 becomes 8388612 and gives 4. Compiler options that let
    // floating-point sums be reordered, such as -ffast-math, would cancel the pair and turn the
    // cast into truncation. Clamping comes first because casting a float outside Q's range is
    // undefined.
    return static_cast<Q>((clamped + two_to_23) - two_to_23);
}

// As the runtime quantises: the identity quantisation only rounds; any other clips to the
// stream's limits first.
float clipped_scaled(float value, const hailo_quant_info_t &quant)
{
    // With limits -5 to 5, scale 0.5 and zero point 10, a value of 7 clips to 5 and gives 5 / 0.5
    // + 10 = 20. NaN fails both comparisons, passes through the division and ends as 0 in
    // round_saturated.
    const float clipped =
        value >= quant.limvals_max ? quant.limvals_max : (value <= quant.limvals_min ? quant.limvals_min : value);
    return clipped / quant.qp_scale + quant.qp_zp;
}

// The comparison is exact, and a stream that matches skips clipped_scaled altogether, so its
// limvals have no effect.
bool is_identity(const hailo_quant_info_t &quant) { return quant.qp_scale == 1.0f && quant.qp_zp == 0.0f; }

// The rounding above needs round-to-nearest; the caller's mode is put back after the frame.
class NearestRounding {
public:
    // The rounding mode belongs to the calling thread, so the guard must be made and destroyed on
    // the thread that runs the loops.
    NearestRounding() : m_mode(std::fegetround())
    {
        if (m_mode != FE_TONEAREST) {
            std::fesetround(FE_TONEAREST);
        }
    }
    ~NearestRounding()
    {
        if (m_mode != FE_TONEAREST) {
            std::fesetround(m_mode);
        }
    }
    // A copy would put the mode back a second time, possibly while the other guard's loops still
    // run.
    NearestRounding(const NearestRounding &) = delete;
    NearestRounding &operator=(const NearestRounding &) = delete;

private:
    const int m_mode;
};

// Visits each element once and stores convert(value) at its place on the other side. Element (y,
// x, c) lies at y * row + x * column + c * feature: for height 2, width 3 and 4 features, (1, 2,
// 0) is element 20 in NHWC and 14 in NHCW. Both loop orders below give the same result. A stride
// of 0 for a dimension of one element does no harm, as its index stays 0.
template <typename From, typename To, typename Convert>
void move_elements(const StreamConversion &conversion, const Layout &from_layout, const uint8_t *from,
                   const Layout &to_layout, uint8_t *to, Convert convert)
{
    const hailo_3d_image_shape_t &shape = conversion.shape;
    if (conversion.flat) {
        // The first factor is widened so that the whole product is computed in size_t, not in the
        // 32 bits of the shape's fields.
        const size_t count = size_t{shape.height} * shape.width * shape.features;
        for (size_t i = 0; i < count; ++i) {
            store<To>(to, i, convert(load<From>(from, i)));
        }
        return;
    }
    // The innermost loop runs along the columns when either side keeps them next to each other,
    // else along the features.
    if (from_layout.column == 1 || to_layout.column == 1) {
        for (size_t y = 0; y < shape.height; ++y) {
            for (size_t c = 0; c < shape.features; ++c) {
                const size_t from_base = y * from_layout.row + c * from_layout.feature;
                const size_t to_base = y * to_layout.row + c * to_layout.feature;
                for (size_t x = 0; x < shape.width; ++x) {
                    store<To>(to, to_base + x * to_layout.column,
                              convert(load<From>(from, from_base + x * from_layout.column)));
                }
            }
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

// Moves values unchanged, so T only has to match the element's size; a flat conversion becomes a
// single memcpy.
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
    // FLOAT32 elements travel as uint32_t, which keeps their bits exactly, NaN included.
    switch (element_size(type)) {
    case 2: copy_elements<uint16_t>(conversion, from_layout, from, to_layout, to); break;
    case 4: copy_elements<uint32_t>(conversion, from_layout, from, to_layout, to); break;
    default: copy_elements<uint8_t>(conversion, from_layout, from, to_layout, to); break;
    }
}

template <typename Q>
void quantise_into(const StreamConversion &conversion, const uint8_t *host, uint8_t *device)
{
    // One guard spans the whole frame, so the mode is switched at most once each way; it has to
    // outlive the loops below.
    const NearestRounding rounding;
    const hailo_quant_info_t quant = conversion.quant;
    if (is_identity(quant)) {
        move_elements<float, Q>(conversion, conversion.host_layout, host, conversion.device_layout, device,
                                [](float value) { return round_saturated<Q>(value); });
    } else {
        move_elements<float, Q>(conversion, conversion.host_layout, host, conversion.device_layout, device,
                                [quant](float value) { return round_saturated<Q>(clipped_scaled(value, quant)); });
    }
}

// Undoes the scaling of quantise_into: 20 with zero point 10 and scale 0.5 gives 5. For
// cast_to_float the quantisation is ignored and 20 gives 20.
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
    // Strides are {row, column, feature}. For height 2, width 3 and 4 features, NHCW gives {12, 1,
    // 3}, NCHW {3, 1, 6} and NHWC {12, 4, 1}.
    switch (order) {
    case HAILO_FORMAT_ORDER_NHCW: return {features * width, 1, width};
    case HAILO_FORMAT_ORDER_NCHW: return {width, 1, height * width};
    // Rounds the row up to a multiple of 4: width 3 with 3 features makes 9 elements, and (9 + 3)
    // / 4 * 4 = 12.
    case HAILO_FORMAT_ORDER_RGB4: return {(width * features + 3) / 4 * 4, features, 1};
    default: return {width * features, features, 1};
    }
}

void to_device(const StreamConversion &conversion, const uint8_t *host, uint8_t *device)
{
    // The clearing must precede the moves, which skip the padding: the scratch area is reused, so
    // bytes of an earlier frame would stay there. A flat conversion writes every element and needs
    // none.
    if (!conversion.flat) {
        std::memset(device, 0, conversion.device_frame_size);  // the padding of RGB4 rows
    }
    switch (conversion.elements) {
    case ElementConversion::quantise:
        if (conversion.device_type == HAILO_FORMAT_TYPE_UINT16) {
            quantise_into<uint16_t>(conversion, host, device);
        } else {
            quantise_into<uint8_t>(conversion, host, device);
        }
        break;
    case ElementConversion::widen:
        move_elements<uint8_t, uint16_t>(conversion, conversion.host_layout, host, conversion.device_layout, device,
                                         [](uint8_t value) { return static_cast<uint16_t>(value); });
        break;
    // A plain copy has the same type on both sides, so the device's type gives the element size
    // for the host too.
    default:
        copy_by_size(conversion, conversion.device_type, conversion.host_layout, host, conversion.device_layout,
                     device);
        break;
    }
}

// Runs the moves with device and host layouts swapped. Unlike to_device it clears nothing, so any
// padding in the host's rows keeps what the buffer held.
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
    // Widening goes from UINT8 to UINT16 here as well: for an output the device has the narrow
    // type and the host the wide one.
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
