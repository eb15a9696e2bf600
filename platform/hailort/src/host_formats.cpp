// Batch sizes and host formats: what the stand-in converts, and the descriptions that result.
#include "host_formats.hpp"

namespace hailort::sim_internal {

namespace {

bool is_integer_type(hailo_format_type_t type)
{
    return type == HAILO_FORMAT_TYPE_UINT8 || type == HAILO_FORMAT_TYPE_UINT16;
}

}  // namespace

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

StreamDescription requested_stream(const InferStreamState &stream)
{
    StreamDescription result = stream.description();
    const hailo_vstream_info_t info = requested_info(stream);
    if (info.format.type != result.info.format.type) {
        result.device_type = result.info.format.type;
    }
    result.info = info;
    result.frame_size = stream_frame_size(result.info);
    return result;
}

namespace {

// Only dequantising an integer output to FLOAT32 is converted; an input reaches the device as
// the host gives it.
bool convertible(const StreamDescription &device, const StreamDescription &host)
{
    if (host.info.format.order != device.info.format.order) {
        return false;
    }
    if (host.info.format.type == device.info.format.type) {
        return true;
    }
    return host.info.direction == HAILO_D2H_STREAM && host.info.format.type == HAILO_FORMAT_TYPE_FLOAT32 &&
           is_integer_type(device.info.format.type);
}

}  // namespace

Expected<std::shared_ptr<const ModelDescription>> host_model(const InferModelState &infer_model)
{
    auto model = std::make_shared<ModelDescription>(*infer_model.model);
    bool changed = false;
    const auto convert = [&](const std::vector<InferModel::InferStream> &handles,
                             std::vector<StreamDescription> &streams) {
        for (size_t i = 0; i < handles.size(); ++i) {
            StreamDescription host = requested_stream(*Access::state(handles[i]));
            if (!convertible(streams[i], host)) {
                return false;
            }
            changed = changed || host.device_type != HAILO_FORMAT_TYPE_AUTO;
            streams[i] = std::move(host);
        }
        return true;
    };
    if (!convert(infer_model.inputs, model->inputs) || !convert(infer_model.outputs, model->outputs)) {
        return make_unexpected(HAILO_INVALID_OPERATION);
    }
    if (!changed) {
        return std::shared_ptr<const ModelDescription>(infer_model.model);
    }
    return std::shared_ptr<const ModelDescription>(std::move(model));
}

}  // namespace hailort::sim_internal
