// Host formats: which conversions a configured model makes, and the descriptions of its streams
// on either side.
#include "host_formats.hpp"

#include "host_conversion.hpp"

namespace hailort::sim_internal {

// AUTO means the host asked for nothing, so the device's own type or order stays. Type and order
// are loaded separately, without ordering between them.
hailo_vstream_info_t requested_info(const InferStreamState &stream)
{
    hailo_vstream_info_t info = stream.description().info;
    const hailo_format_type_t type = stream.type.load(std::memory_order_relaxed);
    const hailo_format_order_t order = stream.order.load(std::memory_order_relaxed);
    if (type != HAILO_FORMAT_TYPE_AUTO) {
        info.format.type = type;
    }
    if (order != HAILO_FORMAT_ORDER_AUTO) {
        info.format.order = order;
    }
    return info;
}

namespace {

bool is_integer(hailo_format_type_t type)
{
    return type == HAILO_FORMAT_TYPE_UINT8 || type == HAILO_FORMAT_TYPE_UINT16;
}

bool is_nms_order(hailo_format_order_t order)
{
    return order == HAILO_FORMAT_ORDER_HAILO_NMS || order == HAILO_FORMAT_ORDER_HAILO_NMS_WITH_BYTE_MASK;
}

// The element conversion between the host's type and the device's; none for a narrowing cast or
// a pair the runtime does not convert.
bool element_conversion(hailo_stream_direction_t direction, hailo_format_type_t host, hailo_format_type_t device,
                        hailo_format_order_t device_order, ElementConversion &conversion)
{
    if (host == device) {
        conversion = ElementConversion::copy;
        return true;
    }
    if (host == HAILO_FORMAT_TYPE_UINT8 && device == HAILO_FORMAT_TYPE_UINT16 && direction == HAILO_H2D_STREAM) {
        conversion = ElementConversion::widen;
        return true;
    }
    if (host == HAILO_FORMAT_TYPE_UINT16 && device == HAILO_FORMAT_TYPE_UINT8 && direction == HAILO_D2H_STREAM) {
        conversion = ElementConversion::widen;
        return true;
    }
    if (host == HAILO_FORMAT_TYPE_FLOAT32 && is_integer(device)) {
        if (direction == HAILO_H2D_STREAM) {
            conversion = ElementConversion::quantise;
        } else {
            conversion = device_order == HAILO_FORMAT_ORDER_NHW ? ElementConversion::cast_to_float
                                                                : ElementConversion::dequantise;
        }
        return true;
    }
    return false;
}

bool one_of(hailo_format_order_t order, std::initializer_list<hailo_format_order_t> orders)
{
    for (const hailo_format_order_t candidate : orders) {
        if (order == candidate) {
            return true;
        }
    }
    return false;
}

// The status every frame of a pair of orders ends with: HAILO_SUCCESS for the pairs the runtime
// converts, from the host's order to the device's for an input and back for an output.
hailo_status order_status(hailo_stream_direction_t direction, hailo_format_order_t host, hailo_format_order_t device,
                          const hailo_3d_image_shape_t &shape)
{
    if (host == device) {
        return HAILO_SUCCESS;
    }
    bool converts = false;
    if (direction == HAILO_H2D_STREAM) {
        switch (host) {
        case HAILO_FORMAT_ORDER_NHWC:
            converts = one_of(device, {HAILO_FORMAT_ORDER_NHCW, HAILO_FORMAT_ORDER_FCR, HAILO_FORMAT_ORDER_F8CR,
                                       HAILO_FORMAT_ORDER_RGB888});
            break;
        case HAILO_FORMAT_ORDER_NCHW: converts = device == HAILO_FORMAT_ORDER_NHCW; break;
        case HAILO_FORMAT_ORDER_NV12:
        case HAILO_FORMAT_ORDER_NV21:
        case HAILO_FORMAT_ORDER_I420:
            converts = one_of(device, {HAILO_FORMAT_ORDER_HAILO_YYUV, HAILO_FORMAT_ORDER_HAILO_YYVU,
                                       HAILO_FORMAT_ORDER_HAILO_YYYYUV});
            break;
        case HAILO_FORMAT_ORDER_RGB4: converts = one_of(device, {HAILO_FORMAT_ORDER_NHWC, HAILO_FORMAT_ORDER_NHCW}); break;
        default: break;
        }
        return converts ? HAILO_SUCCESS : HAILO_INVALID_OPERATION;
    }
    switch (device) {
    case HAILO_FORMAT_ORDER_NHCW: converts = one_of(host, {HAILO_FORMAT_ORDER_NHWC, HAILO_FORMAT_ORDER_NCHW}); break;
    case HAILO_FORMAT_ORDER_NHW:
        if (host == HAILO_FORMAT_ORDER_NCHW) {
            return shape.features == 1 ? HAILO_SUCCESS : HAILO_INVALID_ARGUMENT;
        }
        break;
    case HAILO_FORMAT_ORDER_FCR:
    case HAILO_FORMAT_ORDER_F8CR: converts = host == HAILO_FORMAT_ORDER_NHWC; break;
    default: break;
    }
    return converts ? HAILO_SUCCESS : HAILO_INVALID_OPERATION;
}

// Strides of dimensions that have one element do not matter: two layouts that differ only there
// place every element alike.
Layout normalised(Layout layout, const hailo_3d_image_shape_t &shape)
{
    if (shape.height == 1) {
        layout.row = 0;
    }
    if (shape.width == 1) {
        layout.column = 0;
    }
    if (shape.features == 1) {
        layout.feature = 0;
    }
    return layout;
}

bool same_layout(const Layout &a, const Layout &b)
{
    return a.row == b.row && a.column == b.column && a.feature == b.feature;
}

// The host's side of one stream and how it converts. HAILO_INVALID_ARGUMENT for a type pair the
// runtime refuses at configure; an order pair it cannot convert configures, and `frame_status`
// says what its frames end with.
hailo_status plan_stream(const StreamDescription &device, const hailo_vstream_info_t &host_info,
                         StreamDescription &host, hailo_status &frame_status)
{
    host = device;
    host.info = host_info;
    host.frame_size = stream_frame_size(host_info);
    frame_status = HAILO_SUCCESS;
    const hailo_format_t &wanted = host_info.format;
    const hailo_format_t &own = device.info.format;
    if (device.is_nms) {
        // The device's by-class layout fits a frame of either NMS order; nothing converts it.
        return wanted.type == HAILO_FORMAT_TYPE_FLOAT32 && is_nms_order(wanted.order) ? HAILO_SUCCESS
                                                                                       : HAILO_INVALID_ARGUMENT;
    }
    if (is_nms_order(wanted.order)) {
        return HAILO_INVALID_ARGUMENT;
    }
    auto conversion = std::make_shared<StreamConversion>();
    if (!element_conversion(host_info.direction, wanted.type, own.type, own.order, conversion->elements)) {
        return HAILO_INVALID_ARGUMENT;
    }
    const hailo_3d_image_shape_t &shape = device.info.shape;
    frame_status = order_status(host_info.direction, wanted.order, own.order, shape);
    if (frame_status != HAILO_SUCCESS) {
        return HAILO_SUCCESS;  // the frames fail; the buffers' sizes are the host format's all the same
    }
    conversion->host_type = wanted.type;
    conversion->device_type = own.type;
    conversion->shape = shape;
    conversion->quant = device.info.quant_info;
    conversion->device_frame_size = device.frame_size;
    conversion->host_layout = normalised(layout_of(wanted.order, shape), shape);
    conversion->device_layout = normalised(layout_of(own.order, shape), shape);
    // Only RGB4 rows have room between them; any other layout holds its elements one after another.
    const bool padded = (wanted.order == HAILO_FORMAT_ORDER_RGB4 || own.order == HAILO_FORMAT_ORDER_RGB4) &&
                        (size_t{shape.width} * shape.features) % 4 != 0;
    conversion->flat = !padded && same_layout(conversion->host_layout, conversion->device_layout);
    if (conversion->elements != ElementConversion::copy || !conversion->flat) {
        host.conversion = std::move(conversion);
    }
    return HAILO_SUCCESS;
}

}  // namespace

Expected<std::shared_ptr<const ModelDescription>> host_model(const InferModelState &infer_model)
{
    const ModelDescription &loaded = *infer_model.model;
    auto host = std::make_shared<ModelDescription>(loaded);
    auto device = std::make_shared<ModelDescription>(loaded);
    bool changed = false;
    const auto plan = [&](const std::vector<InferModel::InferStream> &handles, std::vector<StreamDescription> &host_streams,
                          std::vector<StreamDescription> &device_streams) {
        for (size_t i = 0; i < handles.size(); ++i) {
            const hailo_vstream_info_t wanted = requested_info(*Access::state(handles[i]));
            StreamDescription stream;
            hailo_status frame_status = HAILO_SUCCESS;
            if (const hailo_status status = plan_stream(device_streams[i], wanted, stream, frame_status);
                status != HAILO_SUCCESS) {
                return status;
            }
            if (host->frame_refusal == HAILO_SUCCESS) {
                host->frame_refusal = frame_status;
            }
            changed = changed || wanted.format.type != device_streams[i].info.format.type ||
                      wanted.format.order != device_streams[i].info.format.order;
            if (!stream.conversion) {
                device_streams[i] = stream;  // the device takes the host's bytes as they are
            }
            host_streams[i] = std::move(stream);
        }
        return HAILO_SUCCESS;
    };
    if (const hailo_status status = plan(infer_model.inputs, host->inputs, device->inputs); status != HAILO_SUCCESS) {
        return make_unexpected(status);
    }
    if (const hailo_status status = plan(infer_model.outputs, host->outputs, device->outputs); status != HAILO_SUCCESS) {
        return make_unexpected(status);
    }
    if (!changed) {
        return std::shared_ptr<const ModelDescription>(infer_model.model);
    }
    host->device_model = std::move(device);
    return std::shared_ptr<const ModelDescription>(std::move(host));
}

}  // namespace hailort::sim_internal
