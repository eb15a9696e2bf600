// Helpers over the runtime's value types.
#ifndef HAILO_HAILORT_COMMON_HPP_
#define HAILO_HAILORT_COMMON_HPP_

#include "hailo/buffer.hpp"
#include "hailo/expected.hpp"
#include "hailo/hailort.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace hailort {

class HAILO_SIM_ABI HailoRTCommon final {
public:
    HailoRTCommon() = delete;

    static std::string get_format_order_str(const hailo_format_order_t &order)
    {
        switch (order) {
        case HAILO_FORMAT_ORDER_NHWC: return "NHWC";
        case HAILO_FORMAT_ORDER_NHCW: return "NHCW";
        case HAILO_FORMAT_ORDER_FCR: return "FCR";
        case HAILO_FORMAT_ORDER_F8CR: return "F8CR";
        case HAILO_FORMAT_ORDER_NHW: return "NHW";
        case HAILO_FORMAT_ORDER_NC: return "NC";
        case HAILO_FORMAT_ORDER_BAYER_RGB: return "BAYER RGB";
        case HAILO_FORMAT_ORDER_12_BIT_BAYER_RGB: return "12 BIT BAYER RGB";
        case HAILO_FORMAT_ORDER_HAILO_NMS: return "HAILO NMS";
        case HAILO_FORMAT_ORDER_RGB888: return "RGB 888";
        case HAILO_FORMAT_ORDER_NCHW: return "NCHW";
        case HAILO_FORMAT_ORDER_YUY2: return "YUY2";
        case HAILO_FORMAT_ORDER_NV12: return "NV12";
        case HAILO_FORMAT_ORDER_NV21: return "NV21";
        case HAILO_FORMAT_ORDER_HAILO_YYUV: return "YYUV";
        case HAILO_FORMAT_ORDER_HAILO_YYVU: return "YYVU";
        case HAILO_FORMAT_ORDER_RGB4: return "RGB4";
        case HAILO_FORMAT_ORDER_I420: return "I420";
        case HAILO_FORMAT_ORDER_HAILO_YYYYUV: return "YYYYUV";
        case HAILO_FORMAT_ORDER_HAILO_NMS_WITH_BYTE_MASK: return "HAILO NMS WITH BYTE MASK";
        default: return "Nan";
        }
    }

    // HAILO_NMS: per class one count, then room for max_bboxes_per_class boxes of five values.
    // HAILO_NMS_WITH_BYTE_MASK: 38 bytes per detection (its packed header) plus the masks' room.
    // In 32-bit unsigned arithmetic, as the runtime computes it: a huge shape wraps, so a caller
    // must check the shape rather than trust the size.
    static uint32_t get_nms_host_frame_size(const hailo_nms_shape_t &nms_shape, const hailo_format_t &format)
    {
        const uint32_t classes = nms_shape.number_of_classes;
        const uint32_t boxes = nms_shape.max_bboxes_per_class;
        if (format.order == HAILO_FORMAT_ORDER_HAILO_NMS_WITH_BYTE_MASK) {
            return static_cast<uint32_t>(classes * boxes * 38u + nms_shape.max_accumulated_mask_size);
        }
        return static_cast<uint32_t>(classes * (1u + 5u * boxes) * element_bytes(format.type));
    }

private:
    // Types other than these count as one byte.
    static uint32_t element_bytes(hailo_format_type_t type)
    {
        switch (type) {
        case HAILO_FORMAT_TYPE_UINT16: return 2;
        case HAILO_FORMAT_TYPE_FLOAT32: return 4;
        default: return 1;
        }
    }
};

}  // namespace hailort

#endif  // HAILO_HAILORT_COMMON_HPP_
