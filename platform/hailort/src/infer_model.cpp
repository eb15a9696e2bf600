// Loaded models: their streams, their description and their configuration.
#include "host_formats.hpp"
#include "runtime.hpp"
#include "states.hpp"

#include <hailo/infer_model.hpp>

namespace hailort {

using sim_internal::ModelDescription;
using sim_internal::Operation;
using sim_internal::Runtime;
using sim_internal::StreamDescription;

namespace sim_internal {

InferStreamState::InferStreamState(std::shared_ptr<const ModelDescription> model_, hailo_stream_direction_t direction_,
                                   size_t index_)
    : model(std::move(model_)), direction(direction_), index(index_), type(HAILO_FORMAT_TYPE_AUTO),
      order(HAILO_FORMAT_ORDER_AUTO)
{
}

namespace {

std::vector<InferModel::InferStream> stream_handles(const std::shared_ptr<const ModelDescription> &model,
                                                    hailo_stream_direction_t direction)
{
    const size_t count = direction == HAILO_H2D_STREAM ? model->inputs.size() : model->outputs.size();
    std::vector<InferModel::InferStream> handles;
    handles.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        handles.push_back(Access::infer_stream(std::make_shared<InferStreamState>(model, direction, i)));
    }
    return handles;
}

}  // namespace

InferModelState::InferModelState(ChildCount &vdevice_models_, std::shared_ptr<const ModelDescription> model_,
                                 std::vector<std::shared_ptr<DeviceEngine>> engines_,
                                 std::shared_ptr<ServiceLink> link_, hailo_status configure_refusal_,
                                 std::shared_ptr<ModelScheduler> scheduler_)
    : vdevice_models(vdevice_models_), model(std::move(model_)), engines(std::move(engines_)), link(std::move(link_)),
      scheduler(std::move(scheduler_)), hef(Access::hef(model)), configure_refusal(configure_refusal_),
      inputs(stream_handles(model, HAILO_H2D_STREAM)), outputs(stream_handles(model, HAILO_D2H_STREAM))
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

Expected<Hef> Hef::create(const std::string &hef_path)
{
    auto file = sim_internal::load_model_file(hef_path);
    if (!file) {
        return make_unexpected(file.status());
    }
    return Hef(file.value().front());
}

Expected<std::vector<hailo_vstream_info_t>> Hef::get_input_vstream_infos(const std::string &name) const
{
    return sim_internal::stream_infos(m_description, m_description->inputs, Operation::input_vstream_infos, name);
}

Expected<std::vector<hailo_vstream_info_t>> Hef::get_output_vstream_infos(const std::string &name) const
{
    return sim_internal::stream_infos(m_description, m_description->outputs, Operation::output_vstream_infos, name);
}

InferModel::InferStream::InferStream(std::shared_ptr<sim_internal::InferStreamState> state) : m_state(std::move(state))
{
}

const std::string InferModel::InferStream::name() const { return m_state->description().name; }

hailo_3d_image_shape_t InferModel::InferStream::shape() const { return m_state->description().info.shape; }

hailo_format_t InferModel::InferStream::format() const { return sim_internal::requested_info(*m_state).format; }

size_t InferModel::InferStream::get_frame_size() const
{
    return sim_internal::stream_frame_size(sim_internal::requested_info(*m_state));
}

Expected<hailo_nms_shape_t> InferModel::InferStream::get_nms_shape() const
{
    const StreamDescription &stream = m_state->description();
    if (!stream.is_nms) {
        return make_unexpected(HAILO_INVALID_OPERATION);
    }
    return stream.info.nms_shape;
}

std::vector<hailo_quant_info_t> InferModel::InferStream::get_quant_infos() const
{
    return {m_state->description().info.quant_info};
}

bool InferModel::InferStream::is_nms() const { return m_state->description().is_nms; }

void InferModel::InferStream::set_format_type(hailo_format_type_t type)
{
    m_state->type.store(type, std::memory_order_relaxed);
}

void InferModel::InferStream::set_format_order(hailo_format_order_t order)
{
    m_state->order.store(order, std::memory_order_relaxed);
}

InferModel::InferModel(std::unique_ptr<sim_internal::InferModelState> state) : m_state(std::move(state)) {}

InferModel::~InferModel() = default;

const Hef &InferModel::hef() const { return m_state->hef; }

void InferModel::set_batch_size(uint16_t batch_size) { m_state->batch_size.store(batch_size, std::memory_order_relaxed); }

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
    auto model = sim_internal::host_model(*m_state);
    if (!model) {
        return make_unexpected(model.status());
    }
    auto schedule = sim_internal::schedule_model(*m_state, *model.value());
    if (!schedule) {
        return make_unexpected(schedule.status());
    }
    return sim_internal::Access::configured(
        std::make_shared<sim_internal::ConfiguredState>(*m_state, model.release(), schedule.release()));
}

namespace {

// The only stream of a kind, as InferModel::input() and output() and their bindings' give it.
Expected<InferModel::InferStream> only_stream(const std::vector<InferModel::InferStream> &streams)
{
    if (streams.size() != 1) {
        return make_unexpected(HAILO_INVALID_OPERATION);
    }
    return streams.front();
}

}  // namespace

Expected<InferModel::InferStream> InferModel::input() { return only_stream(m_state->inputs); }

Expected<InferModel::InferStream> InferModel::output() { return only_stream(m_state->outputs); }

Expected<InferModel::InferStream> InferModel::input(const std::string &name)
{
    const size_t slot = m_state->model->slot_of_input(name);
    if (slot == ModelDescription::npos) {
        return make_unexpected(HAILO_NOT_FOUND);
    }
    return m_state->inputs[slot];
}

Expected<InferModel::InferStream> InferModel::output(const std::string &name)
{
    const size_t slot = m_state->model->slot_of_output(name);
    if (slot == ModelDescription::npos) {
        return make_unexpected(HAILO_NOT_FOUND);
    }
    // Output slots follow the inputs'; the stream counts among the outputs alone.
    return m_state->outputs[slot - m_state->model->inputs.size()];
}

const std::vector<InferModel::InferStream> &InferModel::inputs() const { return m_state->inputs; }

const std::vector<InferModel::InferStream> &InferModel::outputs() const { return m_state->outputs; }

const std::vector<std::string> &InferModel::get_input_names() const { return m_state->model->input_names; }

const std::vector<std::string> &InferModel::get_output_names() const { return m_state->model->output_names; }

}  // namespace hailort
