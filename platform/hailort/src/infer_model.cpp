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

// Both formats start at AUTO, so until a setter is called the stream reports the format of the
// model description.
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
    // Handle i describes stream i of its direction, so the handle list and the description's list
    // can be walked with one index, as host_model() does.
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
                                 std::shared_ptr<ModelScheduler> scheduler_, std::shared_ptr<ActivationSlot> activation_)
    : vdevice_models(vdevice_models_), model(std::move(model_)), engines(std::move(engines_)), link(std::move(link_)),
      scheduler(std::move(scheduler_)), activation(std::move(activation_)),
      hef(Access::hef(std::make_shared<HefContent>(HefContent{{model}}))), configure_refusal(configure_refusal_),
      inputs(stream_handles(model, HAILO_H2D_STREAM)), outputs(stream_handles(model, HAILO_D2H_STREAM))
{
    vdevice_models.add();
}

// Checks for configured models that outlive this one before it leaves the virtual device's count.
// vdevice_models is used here again, so what it refers to must still exist.
InferModelState::~InferModelState()
{
    configured_models.check_none_alive("InferModel", "ConfiguredInferModel");
    vdevice_models.remove();
}

}  // namespace sim_internal

InferModel::InferStream::InferStream(std::shared_ptr<sim_internal::InferStreamState> state) : m_state(std::move(state))
{
}

const std::string InferModel::InferStream::name() const { return m_state->description().name; }

hailo_3d_image_shape_t InferModel::InferStream::shape() const { return m_state->description().info.shape; }

// No flag: a host's buffers hold the values as the runtime converts them, never quantised data as such.
hailo_format_t InferModel::InferStream::format() const
{
    hailo_format_t format = sim_internal::requested_info(*m_state).format;
    format.flags = HAILO_FORMAT_FLAGS_NONE;
    return format;
}

// Computed anew at each call, so the size follows the latest set_format_type() or
// set_format_order().
size_t InferModel::InferStream::get_frame_size() const
{
    return sim_internal::stream_frame_size(sim_internal::requested_info(*m_state));
}

Expected<hailo_nms_shape_t> InferModel::InferStream::get_nms_shape() const
{
    const StreamDescription &stream = m_state->description();
    // The NMS shape has meaning only for an NMS stream, so others get HAILO_INVALID_OPERATION
    // instead of a meaningless value.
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

// Any type is stored without a check; configure() refuses one that cannot be converted.
void InferModel::InferStream::set_format_type(hailo_format_type_t type)
{
    m_state->type.store(type, std::memory_order_relaxed);
}

void InferModel::InferStream::set_format_order(hailo_format_order_t order)
{
    m_state->order.store(order, std::memory_order_relaxed);
}

void InferModel::InferStream::set_nms_score_threshold(float32_t) {}

void InferModel::InferStream::set_nms_iou_threshold(float32_t) {}

void InferModel::InferStream::set_nms_max_proposals_per_class(uint32_t) {}

void InferModel::InferStream::set_nms_max_accumulated_mask_size(uint32_t) {}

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
    // A model with no stream or with several of this kind has no single answer; the caller must
    // then ask by name.
    if (streams.size() != 1) {
        return make_unexpected(HAILO_INVALID_OPERATION);
    }
    return streams.front();
}

}  // namespace

Expected<InferModel::InferStream> InferModel::input() { return only_stream(m_state->inputs); }

Expected<InferModel::InferStream> InferModel::output() { return only_stream(m_state->outputs); }

// The handle is returned by value but shares its state with the one kept here, so a format set
// through it is seen by configure().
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
    // With two inputs, the first output has slot 2 and is found at outputs[0].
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
