// The reports of the Hailo runtime plug-in, each where hosts and log readers find it: the agent's
// Configure and Forward with their steps, the tensor conversions, device discovery, the device
// status report and the model description. Their helpers of one job each live beside it.
#include "hailo_runtime_agent.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <hailo/hailort.hpp>

#include "agent_trace.h"
#include "fair_launch_lock.h"
#include "forward_gate.h"
#include "frame_completion.h"
#include "frame_slots.h"
#include "hailo_architectures.h"
#include "hailo_architectures_check.h"
#include "configured_model.h"
#include "device_probe.h"
#include "hailo_runtime_agent_impl.h"
#include "hailo_runtime_agent_internal.h"
#include "scheduler_parameters.h"
#include "output_block_pool.h"
#include "report_entries.h"
#include "submitted_frames.h"
#include "zm_error_handling.h"
#include "zm_fork_registry.h"
#include "zm_json_helpers.h"
#include "zm_trace.h"

// Every report of the agent and of device discovery names the plug-in first.
#define AGENT_REPORT(type, code, message) \
    ZM_REPORT_ERROR(type, code, std::string("HailoRT Runtime Agent: ") + (message))

// A warning that must not end the call: reported in full, its exception dropped.
#define AGENT_WARN(code, message)                 \
    do {                                          \
        try {                                     \
            AGENT_REPORT(WARNING, code, message); \
        } catch (const ZMException&) {            \
        }                                         \
    } while (false)

namespace ZM {

namespace {

using namespace std::chrono_literals;
using ZMTrace::Level::Basic;
using ZMTrace::Level::Detailed;
using ZMTrace::Level::Full;

// The device type of parameters that name none; no Hailo architecture has this name.
constexpr const char* kDefaultDeviceType = "CPU";

// The time left until `deadline` in whole milliseconds, rounded up; none once it has passed.
std::chrono::milliseconds milliseconds_until(std::chrono::steady_clock::time_point deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    return left.count() > 0 ? std::chrono::ceil<std::chrono::milliseconds>(left) : 0ms;
}

// Dimensions in decimal, each followed by one blank.
std::string shape_text(const std::vector<size_t>& shape) {
    std::string text;
    for (size_t dimension : shape) {
        text += std::to_string(dimension);
        text += ' ';
    }
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Tensor conversions

hailort::MemoryView to_hailo_tensor(const BasicTensor& tensor, const hailo_vstream_info_t& info) {
    AGENT_SCOPE(scope, "HailoRuntimeAgent::to_hailo_tensor", Detailed);

    const ElementFormat element = element_format(info.format.type);
    if (element.type == ZM_UNDEFINED) {
        AGENT_REPORT(ERROR, ZM_NOT_SUPPORTED,
                     std::string("Hailo input tensor expects a format type: ") +
                         format_type_name(info.format.type) +
                         " , which is not supported by runtime agent.");
    }
    if (tensor.type() != element.type) {
        AGENT_REPORT(ERROR, ZM_INCORRECT_PARAMETER,
                     std::string("Input ZM Tensor type ") + ZMType2str(tensor.type()) +
                         " does not match Hailo input type " + ZMType2str(element.type));
    }
    const RequiredShape required = required_input_shape(info);
    if (required.count == 0) {
        AGENT_REPORT(
            ERROR, ZM_NOT_SUPPORTED,
            "Unsupported format order in input vstream: " + format_order_name(info.format.order));
    }
    if (!required.matches(tensor.shape)) {
        AGENT_REPORT(ERROR, ZM_INCORRECT_PARAMETER,
                     "Input ZM Tensor shape does not match Hailo input shape. Expected shape: [" +
                         shape_text(required.to_vector()) + "], Actual shape: [" +
                         shape_text(tensor.shape) + "]");
    }
    if (tensor.data == nullptr) {
        AGENT_REPORT(ERROR, ZM_INCORRECT_PARAMETER, "BasicTensor data is null");
    }
    const uint32_t frame_size = dense_frame_size(info.shape, element.size);
    const size_t byte_size = tensor.linear_size * tensor.element_size;
    if (byte_size != frame_size) {
        AGENT_REPORT(ERROR, ZM_INCORRECT_PARAMETER,
                     "to_hailo_tensor(): Frame size mismatch. Expected: " +
                         std::to_string(frame_size) + ", Actual: " + std::to_string(byte_size));
    }
    return hailort::MemoryView(tensor.data, frame_size);
}

BasicTensor to_zm_tensor(const hailo_vstream_info_t& info, hailort::MemoryView& view, int index,
                         const std::string& name) {
    BasicTensor tensor;
    to_zm_tensor(info, output_layout(info, view.size()), view, index, name, tensor);
    return tensor;
}

void to_zm_tensor(const hailo_vstream_info_t& info, const OutputLayout& layout,
                  hailort::MemoryView& view, int index, const std::string& name,
                  BasicTensor& tensor) {
    AGENT_SCOPE(scope, "HailoRuntimeAgent::to_zm_tensor", Detailed);
    const size_t length = view.size();

    // The texts of the two detail messages are only built when they will be recorded.
    const bool full_trace = ZMTrace::groupLevel(&__zm_trace_HailoRuntimeAgent) >= Full;
    if (full_trace) {
        trace_message("HailoRuntimeAgent::\"to_zm_tensor_format_log\"", Full,
                      "Hailo Output Tensor Format type: %s, Format order: %s",
                      format_type_name(info.format.type),
                      format_order_name(info.format.order).c_str());
    }
    if (layout.element.type == ZM_UNDEFINED) {
        AGENT_REPORT(ERROR, ZM_NOT_SUPPORTED, "Unsupported type found in HAILO tensor");
    }
    if (full_trace) {
        trace_message("HailoRuntimeAgent::\"to_zm_tensor_shape_log\"", Full,
                      "Processing Tensor with ID: %d, Name: %s, ShapeInfo: %s", index, name.c_str(),
                      shape_text(layout.shape).c_str());
    }

    size_t copy_length = length;
    if (layout.expected_size != length) {
        trace_message("HailoRuntimeAgent::\"to_zm_tensor_size_mismatch\"", Basic,
                      "Warning: Expected data size does not match actual data size. Expected: "
                      "%zu, Actual: %zu",
                      layout.expected_size, length);
        copy_length = std::min(layout.expected_size, length);
    }

    make_output_tensor(tensor, index, name, layout.shape, layout.element.type, layout.quantisation,
                       view.data(), copy_length);
}

std::shared_ptr<unsigned char> page_aligned_alloc(size_t size) {
    constexpr size_t kPage = 4096;
    void* block = nullptr;
    if (size <= std::numeric_limits<size_t>::max() - (kPage - 1)) {
        block = std::aligned_alloc(kPage, (size + kPage - 1) / kPage * kPage);
    }
    if (block == nullptr) {
        AGENT_REPORT(ERROR, ZM_OUT_OF_MEMORY, "Memory allocation failed");
    }
    // Should the owner record fail to allocate, shared_ptr frees the block itself.
    return std::shared_ptr<unsigned char>(static_cast<unsigned char*>(block), std::free);
}

// ---------------------------------------------------------------------------------------------
// Messages of Configure

namespace {

// What the user should do when virtual-device creation fails because of the multi-process
// service or of the devices' other users; null for statuses with other causes.
const char* service_advice(hailo_status status) {
    switch (status) {
        case HAILO_RPC_FAILED:
            return "Please launch multi-process service before using Hailo runtime agent!";
        case HAILO_INVALID_SERVICE_VERSION:
            return "Please launch the multi-process service of HailoRT 4.19, the version this "
                   "agent runs with: the running service is of another version!";
        case HAILO_INVALID_OPERATION:
            return "Please use a HailoRT built with multi-process service support; if it has "
                   "it, another process holds this agent's device group over other devices!";
        case HAILO_DEVICE_IN_USE:
            return "Please end the program that holds the device outside the multi-process "
                   "service, or the agents that hold it over other devices (another device "
                   "group): the device is in use!";
        case HAILO_OUT_OF_PHYSICAL_DEVICES:
            return "Please end the programs or the agents of other device groups that hold the "
                   "devices: too few of the requested devices are free!";
        default: return nullptr;
    }
}

// What a failed model load adds for a status with a known cause: the runtime loads a model
// file of several network groups only by one's name, and the agent asks for none.
std::string model_advice(hailo_status status) {
    return status == HAILO_INVALID_ARGUMENT
               ? " The model file may hold several network groups: the agent runs model files "
                 "of one network group only."
               : "";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The agent

namespace {

StepResult failure(std::string message, ErrorType type = ERROR,
                   ZMErrorID code = ZM_OPERATION_FAILED) {
    return StepFailure{type, code, std::move(message)};
}

}  // namespace

#define AGENT_REPORT_FAILURE(failure) \
    AGENT_REPORT((failure)->type, (failure)->code, (failure)->message)

class HailoRuntimeAgentImpl::ConfigureExit {
public:
    explicit ConfigureExit(HailoRuntimeAgentImpl& agent) : m_agent(agent) {
        // Frames in flight end on the model they started with; each is bounded by its waits.
        m_agent.m_forward_gate.close();
        m_agent.m_forward_gate.wait_until_empty(ForwardGate::Clock::time_point::max());
    }
    ~ConfigureExit() {
        if (!m_succeeded) {
            m_agent.release_model();
        }
        m_agent.m_forward_gate.open();
    }
    ConfigureExit(const ConfigureExit&) = delete;
    ConfigureExit& operator=(const ConfigureExit&) = delete;
    void succeeded() { m_succeeded = true; }

private:
    HailoRuntimeAgentImpl& m_agent;
    bool m_succeeded = false;
};

void HailoRuntimeAgentImpl::Configure(const json& params) {
    // Back-to-back calls would leave a fork no moment to take the mutex in.
    wait_while_forking();
    std::lock_guard<std::mutex> lock(m_config_mutex);
    ConfigureExit exit(*this);
    {
        AGENT_SCOPE(scope, "HailoRuntimeAgent::Configure", Detailed);
        // The previous model goes first: its virtual device may not outlive what was built on it.
        release_model();
        if (const StepResult failed = build_model(params)) {
            AGENT_REPORT_FAILURE(failed);
        }
    }
    exit.succeeded();
}

StepResult HailoRuntimeAgentImpl::build_model(const json& params) {
    std::string device_type;
    StepResult failed = read_device_type(params, device_type);
    SchedulerParameters scheduler;
    if (!failed) {
        if (auto wrong = read_scheduler_parameters(params, scheduler)) {
            failed = failure(std::move(*wrong), ERROR, ZM_INCORRECT_PARAMETER);
        }
    }
    std::vector<hailo_device_id_t> devices;
    if (!failed) {
        failed = select_devices(device_type, devices);
    }
    if (!failed) {
        failed = create_vdevice(devices);
    }
    if (!failed) {
        failed = load_model();
    }
    if (!failed) {
        failed = apply_scheduler_parameters(scheduler);
    }
    if (!failed) {
        failed = describe_model();
    }
    if (!failed) {
        failed = prepare_bindings();
    }
    if (!failed) {
        failed = wait_until_ready();
    }
    return failed;
}

StepResult HailoRuntimeAgentImpl::read_device_type(const json& params, std::string& device_type) {
    const auto wrong_kind = [](const std::string& what, const char* kind, const json& value) {
        return failure("Incorrect JSON configuration: " + what + " must be " + kind + ", but is " +
                           value.type_name(),
                       ERROR, ZM_INCORRECT_PARAMETER);
    };
    device_type = kDefaultDeviceType;
    if (params.is_null()) {
        return std::nullopt;  // no parameters at all
    }
    if (!params.is_object()) {
        return wrong_kind("the model parameters", "an object", params);
    }
    const auto section = params.find("DEVICE");
    if (section == params.end()) {
        return std::nullopt;
    }
    if (!section->is_array()) {
        return wrong_kind("section 'DEVICE'", "an array of objects", *section);
    }
    if (section->empty()) {
        return std::nullopt;
    }
    const json& first = section->front();
    if (!first.is_object()) {
        return wrong_kind("'DEVICE[ 0 ]'", "an object", first);
    }
    const auto value = first.find("DeviceType");
    if (value == first.end()) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        return wrong_kind("parameter 'DeviceType' in section 'DEVICE[ 0 ]'", "a string", *value);
    }
    device_type = value->get<std::string>();
    return std::nullopt;
}

StepResult HailoRuntimeAgentImpl::select_devices(const std::string& device_type,
                                                 std::vector<hailo_device_id_t>& devices) {
    auto scanned = hailort::Device::scan();
    if (!scanned) {
        return failure(with_status("Failed to scan devices", scanned.status(), "."));
    }
    devices = matching_devices(scanned.value(), device_type);
    if (devices.empty()) {
        return failure("No devices found matching the requested architecture: " + device_type);
    }
    if (devices.size() > 1 && holds_one_device(device_type)) {
        trace_message("HailoRuntimeAgent::Configure::one_device", Basic,
                      "A %s virtual device holds one device: using %s, leaving %s",
                      device_type.c_str(), devices.front().id,
                      id_list(devices.data() + 1, devices.data() + devices.size()).c_str());
        devices.resize(1);
    }
    return std::nullopt;
}

StepResult HailoRuntimeAgentImpl::create_vdevice(std::vector<hailo_device_id_t>& devices) {
    const std::string group_id = group_id_of(devices);
    hailo_vdevice_params_t vdevice_params;
    const hailo_status status = hailo_init_vdevice_params(&vdevice_params);
    if (status != HAILO_SUCCESS) {
        return failure(with_status("Failed init vdevice_params", status, "."));
    }
    vdevice_params.device_count = static_cast<uint32_t>(devices.size());
    vdevice_params.device_ids = devices.data();
    vdevice_params.multi_process_service = true;
    vdevice_params.group_id = group_id.c_str();
    auto vdevice = hailort::VDevice::create(vdevice_params);
    if (!vdevice) {
        if (const char* advice = service_advice(vdevice.status())) {
            return failure(std::string(advice) + " Failed to create VDevice. Status = " +
                               enum_to_str(vdevice.status()) + ".",
                           CRITICAL);
        }
        return failure(with_status("Failed to create VDevice", vdevice.status(), "."));
    }
    trace_message("HailoRuntimeAgent::\"multi-process service enabled\"", Basic, "%s",
                  "VDevice created with multi-process service ENABLED.");
    m_vdevice = std::shared_ptr<hailort::VDevice>(vdevice.release());
    return std::nullopt;
}

StepResult HailoRuntimeAgentImpl::load_model() {
    auto infer_model = m_vdevice->create_infer_model(m_model_name, "");
    if (!infer_model) {
        return failure(with_status("Failed to create infer model", infer_model.status(), ".") +
                       model_advice(infer_model.status()));
    }
    m_infer_model = infer_model.release();
    auto configured = m_infer_model->configure();
    if (!configured) {
        return failure(with_status("Failed to configure infer model", configured.status(), ".") +
                       model_advice(configured.status()));
    }
    m_configured_model = configured.release();
    return std::nullopt;
}

// A setting the runtime refuses as out of range for this model is an incorrect parameter too.
StepResult HailoRuntimeAgentImpl::apply_scheduler_parameters(
    const SchedulerParameters& parameters) {
    const auto refused = ZM::apply_scheduler_parameters(m_configured_model, parameters);
    if (!refused) {
        return std::nullopt;
    }
    if (refused->status == HAILO_INVALID_ARGUMENT) {
        return failure(
            with_status("Incorrect JSON configuration: parameter '" + refused->parameter +
                            "' in section 'DEVICE[ 0 ]' is out of range for this model",
                        refused->status),
            ERROR, ZM_INCORRECT_PARAMETER);
    }
    return failure(with_status("Failed to set " + refused->parameter, refused->status, "."));
}

StepResult HailoRuntimeAgentImpl::describe_model() {
    const std::vector<std::string> input_names = m_infer_model->get_input_names();
    const std::vector<std::string> output_names = m_infer_model->get_output_names();
    for (const std::vector<std::string>* names : {&input_names, &output_names}) {
        for (const std::string& node : *names) {
            trace_message("HailoRuntimeAgent::Configure::nodes", Full, "Node name: %s",
                          node.c_str());
        }
    }
    const hailort::Hef& hef = m_infer_model->hef();
    auto input_descriptions = hef.get_input_vstream_infos("");
    if (!input_descriptions) {
        return failure("Failed to get input vstream infos");
    }
    auto output_descriptions = hef.get_output_vstream_infos("");
    if (!output_descriptions) {
        return failure("Failed to get output vstream infos");
    }
    ConfiguredModel model;
    for (const std::string& name : input_names) {
        model.inputs.push_back({name, description_named(input_descriptions.value(), name)});
    }
    for (const std::string& name : output_names) {
        auto stream = m_infer_model->output(name);
        if (!stream) {
            return failure(with_status("Failed to look up output stream " + name + " of the model",
                                       stream.status()));
        }
        const hailo_vstream_info_t description =
            description_named(output_descriptions.value(), name);
        const size_t frame_size = stream->get_frame_size();
        model.outputs.push_back(
            {name, description, frame_size, output_layout(description, frame_size)});
    }
    m_model_description = std::move(model);
    return std::nullopt;
}

StepResult HailoRuntimeAgentImpl::prepare_bindings() {
    AGENT_SCOPE(bindings_scope, "HailoRuntimeAgent::PrepareBindings", Full);
    auto bindings = m_configured_model.create_bindings();
    if (!bindings) {
        return failure(with_status("Failed to create infer bindings", bindings.status()));
    }
    m_bindings = bindings.value();
    return std::nullopt;
}

StepResult HailoRuntimeAgentImpl::wait_until_ready() {
    auto queue_size = m_configured_model.get_async_queue_size();
    if (!queue_size) {
        return failure(with_status("Failed to get async queue size", queue_size.status(), "."));
    }
    m_async_queue_size = static_cast<int32_t>(
        std::min<size_t>(queue_size.value(), std::numeric_limits<int32_t>::max()));
    trace_message("HailoRuntimeAgent::Configure::model_queue_size", Full,
                  "Model pipeline async queue size:  %d", m_async_queue_size);

    const hailo_status status = m_configured_model.wait_for_async_ready(
        kRuntimeTimeout, frames_when_configured(m_async_queue_size));
    if (status != HAILO_SUCCESS) {
        return failure("Failed to wait_for_async_ready. Status = " + enum_to_str(status));
    }
    return std::nullopt;
}

namespace {

// The handles of `ports`' streams in `bindings`, looked up by name on a slot's first frame and
// kept in `streams` for the frames after; a failed lookup leaves none kept.
template <typename Port>
hailo_status find_streams(
    const std::vector<Port>& ports, FrameSlots::Bindings& bindings,
    hailort::Expected<FrameSlots::Stream> (FrameSlots::Bindings::*lookup)(const std::string&),
    std::vector<FrameSlots::Stream>& streams) {
    if (streams.size() == ports.size()) {
        return HAILO_SUCCESS;
    }
    streams.clear();
    streams.reserve(ports.size());
    for (const Port& port : ports) {
        auto stream = (bindings.*lookup)(port.name);
        if (!stream) {
            streams.clear();
            return stream.status();
        }
        streams.push_back(stream.release());
    }
    return HAILO_SUCCESS;
}

}  // namespace

struct HailoRuntimeAgentImpl::Frame {
    // `take` gives the frame's slot.
    template <typename Take>
    explicit Frame(Take take) : slot(take()) {}

    FrameSlots::Held slot;
    // Written on a runtime thread; the call does not leave before the callback has run, so the
    // record (and the buffers of the frame) outlive every touch of the runtime.
    FrameCompletion completion;
    hailort::AsyncInferJob job;
};

BasicTensorVector HailoRuntimeAgentImpl::Forward(const BasicTensorVector& inputs) {
    // Until this call leaves, Configure waits and freeing the agent is refused.
    ForwardGate::Pass pass(m_forward_gate);
    AGENT_SCOPE(forward_scope, "HailoRuntimeAgent::Forward", Detailed);
    StepResult failed = check_can_run(inputs);
    if (failed) {
        AGENT_REPORT_FAILURE(failed);
    }
    Frame frame([&] {
        AGENT_SCOPE(scope, "HailoRuntimeAgent::CreatePerFrameBindings", Full);
        return m_frame_slots.take(m_bindings);
    });
    failed = bind_inputs(frame, inputs);
    if (!failed) {
        failed = bind_outputs(frame);
    }
    if (!failed) {
        failed = launch(frame);
    }
    if (!failed) {
        failed = wait_for_end(frame);
    }
    if (failed) {
        AGENT_REPORT_FAILURE(failed);
    }
    return convert_outputs(frame);
}

StepResult HailoRuntimeAgentImpl::check_can_run(const BasicTensorVector& inputs) const {
    if (!m_infer_model) {
        return failure("No model is configured: the last Configure of this agent failed.", ERROR,
                       ZM_NOT_INITIALIZED);
    }
    // A shut-down model is not rebuilt behind the host's back: Configure is the one place that
    // builds a model with no frame in flight, and a fault that persists (a device that stops
    // answering) would otherwise cost a reconfiguration and a time-out on every frame, unseen.
    const hailo_status shut_down = m_shut_down_status.load(std::memory_order_relaxed);
    if (shut_down != HAILO_SUCCESS) {
        return failure(with_status("The configured model was shut down after a failed frame",
                                   shut_down, ": call Configure again."),
                       ERROR, ZM_NOT_INITIALIZED);
    }
    const size_t model_inputs = m_model_description.inputs.size();
    if (inputs.size() != model_inputs) {
        return failure("Forward expects " + std::to_string(model_inputs) +
                           " input tensors, one per model input, but got " +
                           std::to_string(inputs.size()) + ".",
                       ERROR, ZM_INCORRECT_PARAMETER);
    }
    return std::nullopt;
}

StepResult HailoRuntimeAgentImpl::bind_inputs(Frame& frame, const BasicTensorVector& inputs) {
    AGENT_SCOPE(scope, "HailoRuntimeAgent::PrepareInputTensors", Full);
    std::vector<FrameSlots::Stream>& streams = frame.slot.streams().inputs;
    const hailo_status found = find_streams(m_model_description.inputs, frame.slot.bindings(),
                                            &FrameSlots::Bindings::input, streams);
    for (size_t i = 0; i < inputs.size(); ++i) {
        // The view points into the host's tensor, which stays untouched until we return.
        const hailort::MemoryView view =
            to_hailo_tensor(inputs[i], m_model_description.inputs[i].description);
        const hailo_status status = found == HAILO_SUCCESS ? streams[i].set_buffer(view) : found;
        if (status != HAILO_SUCCESS) {
            return failure(with_status("Failed to set infer input buffer", status, "."));
        }
    }
    return std::nullopt;
}

StepResult HailoRuntimeAgentImpl::bind_outputs(Frame& frame) {
    AGENT_SCOPE(scope, "HailoRuntimeAgent::PrepareOutputTensors", Full);
    // A slot's blocks stay the size of their outputs: the slots are cleared with the model.
    FrameSlots::Blocks& blocks = frame.slot.blocks();
    const std::vector<ModelOutput>& outputs = m_model_description.outputs;
    blocks.resize(outputs.size());
    std::vector<FrameSlots::Stream>& streams = frame.slot.streams().outputs;
    const hailo_status found =
        find_streams(outputs, frame.slot.bindings(), &FrameSlots::Bindings::output, streams);
    for (size_t i = 0; i < outputs.size(); ++i) {
        const ModelOutput& output = outputs[i];
        if (!blocks[i]) {
            blocks[i] = m_output_blocks.acquire(output.frame_size);
        }
        const hailo_status status =
            found == HAILO_SUCCESS
                ? streams[i].set_buffer(hailort::MemoryView(blocks[i].get(), output.frame_size))
                : found;
        if (status != HAILO_SUCCESS) {
            return failure(with_status("Failed to set output buffer", status));
        }
    }
    return std::nullopt;
}

StepResult HailoRuntimeAgentImpl::launch(Frame& frame) {
    AGENT_SCOPE(scope, "HailoRuntimeAgent::WaitAndLaunchInference", Full);
    std::lock_guard<FairLaunchLock> launch(m_launch_lock);
    const uint32_t frames = frames_to_launch(m_async_queue_size);
    // First until the agent's own frames leave room, so that the runtime's completion thread
    // seldom finds this thread asleep in its wait to wake. One time limit for both waits; the
    // runtime's answer decides.
    const auto deadline = std::chrono::steady_clock::now() + kRuntimeTimeout;
    (void)m_submitted_frames.wait_until_at_most(
        submitted_frames_for_room(m_async_queue_size, frames), deadline);
    const hailo_status ready =
        m_configured_model.wait_for_async_ready(milliseconds_until(deadline), frames);
    if (ready != HAILO_SUCCESS) {
        return failure(with_status("Pipeline not ready for async inference", ready) +
                       shut_down_note(ready));
    }
    FrameCompletion& completion = frame.completion;
    SubmittedFrames& submitted_frames = m_submitted_frames;
    // Counted in before the runtime can end it, and out by its callback, first: the callback's
    // completion is what lets the call (and the agent) go.
    submitted_frames.started();
    auto submitted = m_configured_model.run_async(
        frame.slot.bindings(),
        [&completion, &submitted_frames](const hailort::AsyncInferCompletionInfo& info) {
            submitted_frames.ended();
            completion.complete(info.status);
        });
    if (!submitted) {
        submitted_frames.ended();
        // The runtime ended the configured model with the failed submission.
        note_shut_down(submitted.status());
        return failure(with_status("Failed to start async infer job", submitted.status()) +
                       shut_down_note(submitted.status()));
    }
    frame.job = submitted.release();
    return std::nullopt;
}

StepResult HailoRuntimeAgentImpl::wait_for_end(Frame& frame) {
    AGENT_SCOPE(scope, "HailoRuntimeAgent::WaitForInferenceCompletion", Detailed);
    const hailo_status finished = frame.job.wait(kRuntimeTimeout);
    if (finished != HAILO_SUCCESS || !frame.completion.has_run()) {
        // A callback that has not run leaves the frame's status uninitialised.
        shut_down_for(frame.completion, finished != HAILO_SUCCESS ? finished : HAILO_UNINITIALIZED);
    }
    if (finished != HAILO_SUCCESS) {
        return failure(
            with_status("Async inference did not complete successfully within the timeout",
                        finished) +
            shut_down_note(finished));
    }
    const hailo_status outcome = frame.completion.status();
    if (outcome != HAILO_SUCCESS) {
        // A frame that fails on the device shuts the configured model's pipeline down with it.
        const std::string note = shut_down_note_after_launches(outcome);
        note_shut_down(outcome);
        return failure(with_status("Asynchronous inference failed", outcome) + note);
    }
    return std::nullopt;
}

BasicTensorVector HailoRuntimeAgentImpl::convert_outputs(Frame& frame) {
    AGENT_SCOPE(scope, "HailoRuntimeAgent::ConvertOutputs", Full);
    const std::vector<ModelOutput>& outputs = m_model_description.outputs;
    // The list is reserved at the end of the slot's last frame rather than here. glibc's malloc
    // merges the small blocks freed since its last request of more than about 1 KiB when such a
    // request comes, and a list of more than five tensors is one: made here, it would merge the
    // blocks of the tensors the host freed since the last frame, which the requests of this
    // frame's tensors then split again, at a cost greater than all the agent's own work per
    // output. Made after those requests, it finds little to merge.
    BasicTensorVector tensors = frame.slot.take_results(outputs.size());
    const FrameSlots::Blocks& blocks = frame.slot.blocks();
    for (size_t i = 0; i < outputs.size(); ++i) {
        const ModelOutput& output = outputs[i];
        hailort::MemoryView view(blocks[i].get(), output.frame_size);
        // Made in place: a tensor moved into the list would cost a move and a destruction.
        to_zm_tensor(output.description, output.layout, view, static_cast<int>(i), output.name,
                     tensors.emplace_back());
    }
    frame.slot.reserve_results(outputs.size());
    return tensors;
}

// ---------------------------------------------------------------------------------------------
// Device discovery

namespace {

// What every entry of the table says besides its architecture and count; the meaning of the
// kind belongs to the host framework.
constexpr const char* kRuntimeName = "HAILORT";
constexpr int32_t kDeviceTypeKind = 3;

// One entry per architecture the table knows: a name beyond them can only be the unknown one.
RuntimeDeviceType supported_types[hailo_arch::architecture_count] = {};

}  // namespace

RuntimeDeviceType* getSupportedDeviceTypes() {
    auto scanned = hailort::Device::scan();
    if (!scanned) {
        AGENT_REPORT(ERROR, ZM_OPERATION_FAILED,
                     with_status("Failed to scan devices", scanned.status(), "."));
    }
    std::map<std::string, uint64_t> counts;
    for (const std::string& device_id : scanned.value()) {
        const DeviceProbe probe = probe_device(device_id);
        if (probe.status != HAILO_SUCCESS) {
            // A device that cannot be served is reported and left out; the others still count.
            AGENT_WARN(ZM_OPERATION_FAILED, probe_failure_message(probe, device_id));
            continue;
        }
        ++counts[architecture_name(architecture_value(probe.identity))];
    }
    size_t entry = 0;
    for (const auto& [name, count] : counts) {
        if (entry == std::size(supported_types)) {
            break;
        }
        supported_types[entry].runtime_name = kRuntimeName;
        supported_types[entry].device_type = name;
        supported_types[entry].device_count = static_cast<int32_t>(count);
        supported_types[entry].kind = kDeviceTypeKind;
        ++entry;
    }
    return supported_types;
}

const char* getDeviceStatus(const char* deviceType) {
    const std::string requested(deviceType);
    auto scanned = hailort::Device::scan();
    if (!scanned) {
        AGENT_REPORT(ERROR, ZM_OPERATION_FAILED,
                     with_status("Failed to scan devices", scanned.status(), "."));
    }
    // Each device's object is serialised as soon as it is built, so the memory in use (and the
    // cost per device) stays the same however many devices there are; joined with commas inside
    // brackets, the objects give the same text as the serialised array.
    std::string devices = "[";
    const auto append = [&devices](const std::string& entry) {
        devices += (devices.size() > 1 ? "," : "") + entry;
    };
    const std::vector<std::string>& device_ids = scanned.value();
    for (size_t index = 0; index < device_ids.size(); ++index) {
        const DeviceProbe probe = probe_device(device_ids[index]);
        if (probe.status != HAILO_SUCCESS) {
            const std::string failure = probe_failure_message(probe, device_ids[index]);
            AGENT_WARN(ZM_OPERATION_FAILED, failure);
            append(unreadable_device_entry(index, device_ids[index], failure));
            continue;
        }
        const char* architecture = architecture_name(architecture_value(probe.identity));
        if (requested == architecture) {
            append(device_entry(index, device_ids[index], probe.identity, architecture));
        }
    }
    devices += ']';
    return strdup(devices.c_str());
}

// ---------------------------------------------------------------------------------------------
// Model description

namespace {

json stream_list(hailort::Expected<std::vector<hailo_vstream_info_t>> infos, const char* what,
                 const std::string& model) {
    if (!infos) {
        AGENT_REPORT(
            ERROR, ZM_OPERATION_FAILED,
            with_status("Failed to get " + std::string(what) + " vstream infos of " + model,
                        infos.status(), "."));
    }
    json list = json::array();
    for (const hailo_vstream_info_t& info : infos.value()) {
        list.push_back(stream_entry(info));
    }
    return list;
}

}  // namespace

const char* getModelInfo(const char* modelPath) {
    const std::string model(modelPath);
    auto hef = hailort::Hef::create(model);
    if (!hef) {
        AGENT_REPORT(ERROR, ZM_OPERATION_FAILED,
                     with_status("Failed to read model " + model, hef.status(), ".") +
                         model_advice(hef.status()));
    }
    const json info = {
        {"inputs", stream_list(hef->get_input_vstream_infos(""), "input", model)},
        {"outputs", stream_list(hef->get_output_vstream_infos(""), "output", model)}};
    return strdup(report_text(info).c_str());
}

}  // namespace ZM

// ---------------------------------------------------------------------------------------------
// The capacity of the device-type table

size_t getNumberOfSupportedDeviceTypes() { return std::size(ZM::supported_types); }
