// The control interface: thin entries into the process-wide state.
#include "device_time_gate.hpp"
#include "output_rule.hpp"
#include "runtime.hpp"

#include <hailort_sim/control.hpp>

#include <fstream>
#include <iterator>

namespace hailort_sim {

using hailort::sim_internal::FaultScope;
using hailort::sim_internal::Runtime;

// Passes settings for the simulated runtime on to the two singletons that hold them: Runtime for
// faults, reported queue sizes, service state and inventory, and DeviceTimeGate for holding
// frames. The fault setters differ only in the scope and key they pass, with an empty key for the
// whole runtime and a device id or model path for the narrower scopes. reference_outputs stands
// apart: it works out a model's outputs directly from its file, without a device or queue.
void set_fault(Operation operation, hailo_status status)
{
    Runtime::instance().set_fault(FaultScope::runtime, "", operation, status);
}

void set_device_fault(const std::string &device_id, Operation operation, hailo_status status)
{
    Runtime::instance().set_fault(FaultScope::device, device_id, operation, status);
}

void set_model_fault(const std::string &model_path, Operation operation, hailo_status status)
{
    Runtime::instance().set_fault(FaultScope::model, model_path, operation, status);
}

void set_reported_async_queue_size(std::optional<size_t> size)
{
    Runtime::instance().set_reported_async_queue_size(FaultScope::runtime, "", size);
}

void set_model_reported_async_queue_size(const std::string &model_path, std::optional<size_t> size)
{
    Runtime::instance().set_reported_async_queue_size(FaultScope::model, model_path, size);
}

void set_service_state(std::optional<ServiceState> state) { Runtime::instance().set_service_state(state); }

void set_service_running(std::optional<bool> running)
{
    // Three cases: true and false each force a state, while no value passes on an empty optional
    // and forces neither.
    if (running) {
        set_service_state(*running ? ServiceState::running : ServiceState::not_running);
    } else {
        set_service_state(std::nullopt);
    }
}

void set_job_destructor_timeout(std::chrono::milliseconds timeout)
{
    Runtime::instance().set_job_destructor_timeout(timeout);
}

void hold_frames(bool hold) { hailort::sim_internal::DeviceTimeGate::instance().hold(hold); }

void clear_faults() { Runtime::instance().clear_faults(); }

hailo_status replace_inventory(const std::string &json_text, std::string *error)
{
    return Runtime::instance().replace_inventory(json_text, "the inventory text", error);
}

hailo_status load_inventory_file(const std::string &path, std::string *error)
{
    std::ifstream file(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // Tested after the read, because bad() reports errors that occur while reading. A file that
    // did not open has merely given an empty text, which is dropped here.
    if (!file.is_open() || file.bad()) {
        if (error != nullptr) {
            *error = "cannot read " + path;
        }
        return HAILO_OPEN_FILE_FAILURE;
    }
    return Runtime::instance().replace_inventory(text, path, error);
}

void reset()
{
    Runtime::instance().reset();
    // The hold is kept in DeviceTimeGate, not in Runtime, so it has to be lifted separately.
    hold_frames(false);
}

Observations observe() { return Runtime::instance().observe(); }

hailort::Expected<std::vector<std::vector<uint8_t>>> reference_outputs(const std::string &model_path,
                                                                       const std::vector<hailort::MemoryView> &inputs)
{
    auto loaded = hailort::sim_internal::load_model_file(model_path);
    if (!loaded) {
        return hailort::make_unexpected(loaded.status());
    }
    if (loaded.value().size() != 1) {
        return hailort::make_unexpected(HAILO_INVALID_ARGUMENT);  // which network group is not said
    }
    const auto &model = *loaded.value().front();
    // Inputs are matched to streams by position. The digest below receives only a pointer without
    // a count, so a shorter list would make it read past the end.
    if (inputs.size() != model.inputs.size()) {
        return hailort::make_unexpected(HAILO_INVALID_ARGUMENT);
    }
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (inputs[i].data() == nullptr || inputs[i].size() != model.inputs[i].frame_size) {
            return hailort::make_unexpected(HAILO_INVALID_ARGUMENT);
        }
    }
    std::vector<std::vector<uint8_t>> outputs;
    std::vector<hailort::MemoryView> views;
    for (const auto &stream : model.outputs) {
        outputs.emplace_back(stream.frame_size);
    }
    for (auto &output : outputs) {
        views.emplace_back(output.data(), output.size());
    }
    // The inputs reach write_outputs only as their digest, so equal digests for a model give equal
    // outputs. The bytes land in outputs through the views.
    hailort::sim_internal::write_outputs(model, hailort::sim_internal::frame_digest(model, inputs.data()), views.data());
    return outputs;
}

}  // namespace hailort_sim
