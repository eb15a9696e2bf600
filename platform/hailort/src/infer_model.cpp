// Loaded models: their streams, their description and their configuration.
#include "runtime.hpp"
#include "states.hpp"

#include <hailo/infer_model.hpp>

namespace hailort {

using sim_internal::ModelDescription;
using sim_internal::Operation;
using sim_internal::Runtime;
using sim_internal::StreamDescription;

namespace sim_internal {

InferModelState::InferModelState(ChildCount &vdevice_models_, std::shared_ptr<const ModelDescription> model_,
                                 std::vector<std::shared_ptr<DeviceEngine>> engines_,
                                 std::shared_ptr<ServiceLink> link_, hailo_status configure_refusal_)
    : vdevice_models(vdevice_models_), model(std::move(model_)), engines(std::move(engines_)), link(std::move(link_)),
      hef(Access::hef(model)), configure_refusal(configure_refusal_)
{
    vdevice_models.add();
}

InferModelState::~InferModelState()
{
    configured_models.check_none_alive("InferModel", "ConfiguredInferModel");
    vdevice_models.remove();
}

namespace {

Expected<std::vector<hailo_vstream_info_t>> stream_infos(const std::shared_ptr<const ModelDescription> &model,
                                                         const std::vector<StreamDescription> &streams,
                                                         Operation operation, const std::string &name)
{
    if (const hailo_status fault = Runtime::instance().model_fault(*model, operation); fault != HAILO_SUCCESS) {
        return make_unexpected(fault);
    }
    if (!name.empty() && name != model->network_group && name != model->network) {
        return make_unexpected(HAILO_NOT_FOUND);
    }
    std::vector<hailo_vstream_info_t> infos;
    infos.reserve(streams.size());
    for (const auto &stream : streams) {
        infos.push_back(stream.info);
    }
    return infos;
}

}  // namespace
}  // namespace sim_internal

Hef::Hef(std::shared_ptr<const ModelDescription> description) : m_description(std::move(description)) {}

Expected<std::vector<hailo_vstream_info_t>> Hef::get_input_vstream_infos(const std::string &name) const
{
    return sim_internal::stream_infos(m_description, m_description->inputs, Operation::input_vstream_infos, name);
}

Expected<std::vector<hailo_vstream_info_t>> Hef::get_output_vstream_infos(const std::string &name) const
{
    return sim_internal::stream_infos(m_description, m_description->outputs, Operation::output_vstream_infos, name);
}

InferModel::InferStream::InferStream(std::shared_ptr<const ModelDescription> description,
                                     hailo_stream_direction_t direction, size_t index)
    : m_description(std::move(description)), m_direction(direction), m_index(index)
{
}

namespace {

const StreamDescription &stream_of(const ModelDescription &model, hailo_stream_direction_t direction, size_t index)
{
    return direction == HAILO_H2D_STREAM ? model.inputs[index] : model.outputs[index];
}

}  // namespace

const std::string InferModel::InferStream::name() const { return stream_of(*m_description, m_direction, m_index).name; }

hailo_3d_image_shape_t InferModel::InferStream::shape() const
{
    return stream_of(*m_description, m_direction, m_index).info.shape;
}

hailo_format_t InferModel::InferStream::format() const
{
    return stream_of(*m_description, m_direction, m_index).info.format;
}

size_t InferModel::InferStream::get_frame_size() const
{
    return stream_of(*m_description, m_direction, m_index).frame_size;
}

Expected<hailo_nms_shape_t> InferModel::InferStream::get_nms_shape() const
{
    const StreamDescription &stream = stream_of(*m_description, m_direction, m_index);
    if (!stream.is_nms) {
        return make_unexpected(HAILO_INVALID_OPERATION);
    }
    return stream.info.nms_shape;
}

InferModel::InferModel(std::unique_ptr<sim_internal::InferModelState> state) : m_state(std::move(state)) {}

InferModel::~InferModel() = default;

const Hef &InferModel::hef() const { return m_state->hef; }

Expected<ConfiguredInferModel> InferModel::configure()
{
    if (!m_state->link->usable()) {
        return make_unexpected(HAILO_RPC_FAILED);
    }
    if (const hailo_status fault = Runtime::instance().model_fault(*m_state->model, Operation::configure);
        fault != HAILO_SUCCESS) {
        return make_unexpected(fault);
    }
    if (m_state->configure_refusal != HAILO_SUCCESS) {
        return make_unexpected(m_state->configure_refusal);
    }
    return sim_internal::Access::configured(std::make_shared<sim_internal::ConfiguredState>(*m_state));
}

Expected<InferModel::InferStream> InferModel::input(const std::string &name)
{
    const size_t slot = m_state->model->slot_of_input(name);
    if (slot == ModelDescription::npos) {
        return make_unexpected(HAILO_NOT_FOUND);
    }
    return sim_internal::Access::infer_stream(m_state->model, HAILO_H2D_STREAM, slot);
}

Expected<InferModel::InferStream> InferModel::output(const std::string &name)
{
    const size_t slot = m_state->model->slot_of_output(name);
    if (slot == ModelDescription::npos) {
        return make_unexpected(HAILO_NOT_FOUND);
    }
    // Output slots follow the inputs'; the stream counts among the outputs alone.
    return sim_internal::Access::infer_stream(m_state->model, HAILO_D2H_STREAM,
                                              slot - m_state->model->inputs.size());
}

const std::vector<std::string> &InferModel::get_input_names() const { return m_state->model->input_names; }

const std::vector<std::string> &InferModel::get_output_names() const { return m_state->model->output_names; }

}  // namespace hailort
