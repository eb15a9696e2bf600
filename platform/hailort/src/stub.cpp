// Temporary bodies so that the API links while the stand-in is being written.
#include <hailo/hailort.hpp>
#include <hailort_sim/control.hpp>

namespace hailort {
namespace sim_internal {
struct ModelDescription {};
// InferModel owns this through a unique_ptr, so the type has to be complete before ~InferModel()
// is defined further down. Its two members back the references that hef() and the name getters
// return.
struct InferModelState { Hef hef; std::vector<std::string> names; };
struct ConfiguredState {};
struct BindingsState {};
struct JobState {};
}  // namespace sim_internal

Device::~Device() = default;
// The failure travels inside the Expected, so a caller that tests the result sees
// HAILO_NOT_IMPLEMENTED and cannot mistake it for a scan that found no devices.
Expected<std::vector<std::string>> Device::scan() { return make_unexpected(HAILO_NOT_IMPLEMENTED); }
Expected<std::unique_ptr<Device>> Device::create(const std::string &) { return make_unexpected(HAILO_NOT_IMPLEMENTED); }
VDevice::~VDevice() = default;
Expected<std::unique_ptr<VDevice>> VDevice::create(const hailo_vdevice_params_t &) { return make_unexpected(HAILO_NOT_IMPLEMENTED); }

// The pointer is taken by value and moved into the member, so a caller that passes a temporary
// hands over its share without touching the reference count.
Hef::Hef(std::shared_ptr<const sim_internal::ModelDescription> d) : m_description(std::move(d)) {}
Expected<std::vector<hailo_vstream_info_t>> Hef::get_input_vstream_infos(const std::string &) const { return make_unexpected(HAILO_NOT_IMPLEMENTED); }
Expected<std::vector<hailo_vstream_info_t>> Hef::get_output_vstream_infos(const std::string &) const { return make_unexpected(HAILO_NOT_IMPLEMENTED); }

AsyncInferJob::AsyncInferJob() = default;
AsyncInferJob::AsyncInferJob(std::shared_ptr<sim_internal::JobState> s) : m_state(std::move(s)) {}
// Moving a shared_ptr empties its source, so a moved-from job no longer refers to any state.
AsyncInferJob::AsyncInferJob(AsyncInferJob &&o) noexcept = default;
AsyncInferJob &AsyncInferJob::operator=(AsyncInferJob &&o) noexcept = default;
// Destroying a job drops its share of the state and neither waits nor calls release_state().
AsyncInferJob::~AsyncInferJob() = default;
// Returns at once whatever the timeout, so a caller must not take the return as a sign that time
// has passed.
hailo_status AsyncInferJob::wait(std::chrono::milliseconds) { return HAILO_NOT_IMPLEMENTED; }
void AsyncInferJob::detach() {}
void AsyncInferJob::release_state() noexcept {}

using Bindings = ConfiguredInferModel::Bindings;
// The stream keeps its own share of the bindings' state next to its slot number, so that state
// outlives the Bindings object it came from.
Bindings::InferStream::InferStream(std::shared_ptr<sim_internal::BindingsState> s, size_t slot) : m_state(std::move(s)), m_slot(slot) {}
hailo_status Bindings::InferStream::set_buffer(MemoryView) { return HAILO_NOT_IMPLEMENTED; }
Expected<MemoryView> Bindings::InferStream::get_buffer() const { return make_unexpected(HAILO_NOT_IMPLEMENTED); }
Bindings::Bindings() = default;
Bindings::Bindings(std::shared_ptr<sim_internal::BindingsState> s) : m_state(std::move(s)) {}
// Copies only the shared_ptr: the original and the copy refer to one BindingsState.
Bindings::Bindings(const Bindings &) = default;
Bindings &Bindings::operator=(const Bindings &) = default;
Bindings::Bindings(Bindings &&) noexcept = default;
Bindings &Bindings::operator=(Bindings &&) noexcept = default;
Bindings::~Bindings() = default;
Expected<Bindings::InferStream> Bindings::input(const std::string &) { return make_unexpected(HAILO_NOT_IMPLEMENTED); }
Expected<Bindings::InferStream> Bindings::output(const std::string &) { return make_unexpected(HAILO_NOT_IMPLEMENTED); }

ConfiguredInferModel::ConfiguredInferModel() = default;
ConfiguredInferModel::ConfiguredInferModel(std::shared_ptr<sim_internal::ConfiguredState> s) : m_state(std::move(s)) {}
// As with Bindings, a copy is another handle on the same ConfiguredState, not a second
// configuration.
ConfiguredInferModel::ConfiguredInferModel(const ConfiguredInferModel &) = default;
ConfiguredInferModel &ConfiguredInferModel::operator=(const ConfiguredInferModel &) = default;
ConfiguredInferModel::ConfiguredInferModel(ConfiguredInferModel &&) noexcept = default;
ConfiguredInferModel &ConfiguredInferModel::operator=(ConfiguredInferModel &&) noexcept = default;
ConfiguredInferModel::~ConfiguredInferModel() = default;
Expected<Bindings> ConfiguredInferModel::create_bindings() { return make_unexpected(HAILO_NOT_IMPLEMENTED); }
hailo_status ConfiguredInferModel::wait_for_async_ready(std::chrono::milliseconds, uint32_t) { return HAILO_NOT_IMPLEMENTED; }
// The callback is dropped without being called, so the returned status is the only notice that a
// caller gets.
Expected<AsyncInferJob> ConfiguredInferModel::run_async(const Bindings &, std::function<void(const AsyncInferCompletionInfo &)>) { return make_unexpected(HAILO_NOT_IMPLEMENTED); }
Expected<size_t> ConfiguredInferModel::get_async_queue_size() { return make_unexpected(HAILO_NOT_IMPLEMENTED); }

InferModel::InferStream::InferStream(std::shared_ptr<const sim_internal::ModelDescription> d, hailo_stream_direction_t dir, size_t i) : m_description(std::move(d)), m_direction(dir), m_index(i) {}
const std::string InferModel::InferStream::name() const { return {}; }
// The empty braces value-initialize the struct, so its dimensions are zero and not indeterminate.
// This agrees with the frame size of 0 below.
hailo_3d_image_shape_t InferModel::InferStream::shape() const { return {}; }
hailo_format_t InferModel::InferStream::format() const { return {}; }
size_t InferModel::InferStream::get_frame_size() const { return 0; }
Expected<hailo_nms_shape_t> InferModel::InferStream::get_nms_shape() const { return make_unexpected(HAILO_NOT_IMPLEMENTED); }
InferModel::InferModel(std::unique_ptr<sim_internal::InferModelState> s) : m_state(std::move(s)) {}
// Defaulted here and not in the class, because deleting through the unique_ptr needs the full
// definition of InferModelState.
InferModel::~InferModel() = default;
// The reference points into m_state, so it is valid only while this InferModel lives, and m_state
// must not be null.
const Hef &InferModel::hef() const { return m_state->hef; }
Expected<ConfiguredInferModel> InferModel::configure() { return make_unexpected(HAILO_NOT_IMPLEMENTED); }
Expected<InferModel::InferStream> InferModel::input(const std::string &) { return make_unexpected(HAILO_NOT_IMPLEMENTED); }
Expected<InferModel::InferStream> InferModel::output(const std::string &) { return make_unexpected(HAILO_NOT_IMPLEMENTED); }
// Returned by reference under the same lifetime rule as hef(). get_output_names() hands out the
// same vector.
const std::vector<std::string> &InferModel::get_input_names() const { return m_state->names; }
const std::vector<std::string> &InferModel::get_output_names() const { return m_state->names; }
}  // namespace hailort

extern "C" hailo_status hailo_init_vdevice_params(hailo_vdevice_params_t *params)
{
    // Checked before the first write, so a null pointer gives a status and no access to memory.
    if (params == nullptr) return HAILO_INVALID_ARGUMENT;
    params->device_count = HAILO_DEFAULT_DEVICE_COUNT;
    params->device_ids = nullptr;
    params->scheduling_algorithm = HAILO_SCHEDULING_ALGORITHM_ROUND_ROBIN;
    params->group_id = HAILO_DEFAULT_VDEVICE_GROUP_ID;
    params->multi_process_service = false;
    return HAILO_SUCCESS;
}

namespace hailort_sim {
const char *operation_name(Operation) { return ""; }
// The fault is not stored, so no later call fails because of it. The other fault setters here
// behave alike.
void set_fault(Operation, hailo_status) {}
void set_device_fault(const std::string &, Operation, hailo_status) {}
void set_model_fault(const std::string &, Operation, hailo_status) {}
void set_reported_async_queue_size(std::optional<size_t>) {}
void set_model_reported_async_queue_size(const std::string &, std::optional<size_t>) {}
void set_service_running(std::optional<bool>) {}
void clear_faults() {}
// The string pointer is left untouched, so a caller learns of the failure from the status alone
// and should not print the string.
hailo_status replace_inventory(const std::string &, std::string *) { return HAILO_NOT_IMPLEMENTED; }
hailo_status load_inventory_file(const std::string &, std::string *) { return HAILO_NOT_IMPLEMENTED; }
void reset() {}
Observations observe() { return {}; }
hailort::Expected<std::vector<std::vector<uint8_t>>> reference_outputs(const std::string &, const std::vector<hailort::MemoryView> &) { return hailort::make_unexpected(HAILO_NOT_IMPLEMENTED); }
}  // namespace hailort_sim
