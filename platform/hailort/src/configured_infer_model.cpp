// Configured models: the asynchronous queue, bindings and submission.
#include "runtime.hpp"
#include "states.hpp"
#include "timed_wait.hpp"

#include <hailo/infer_model.hpp>

namespace hailort {

using sim_internal::Access;
using sim_internal::BindingsState;
using sim_internal::ConfiguredState;
using sim_internal::JobState;
using sim_internal::ModelDescription;
using sim_internal::Operation;
using sim_internal::Runtime;

namespace sim_internal {

ConfiguredState::ConfiguredState(InferModelState &infer_model)
    : infer_model_configured(infer_model.configured_models), model(infer_model.model), engines(infer_model.engines)
{
    infer_model_configured.add();
}

ConfiguredState::~ConfiguredState()
{
    bindings.check_none_alive("ConfiguredInferModel", "ConfiguredInferModel::Bindings");
    jobs.check_none_alive("ConfiguredInferModel", "AsyncInferJob");
    {
        std::unique_lock<std::mutex> lock(mutex);
        slot_freed.wait(lock, [&] { return frames_queued == 0; });
    }
    infer_model_configured.remove();
}

void ConfiguredState::retire_frame() noexcept
{
    // Notified under the lock: the destructor may run as soon as it sees the queue empty.
    std::lock_guard<std::mutex> lock(mutex);
    --frames_queued;
    slot_freed.notify_all();
}

BindingsState::BindingsState(ConfiguredState &owner_) : owner(owner_), views(owner_.model->slot_count())
{
    owner.bindings.add();
}

BindingsState::BindingsState(const BindingsState &other) : owner(other.owner)
{
    {
        std::lock_guard<std::mutex> lock(other.mutex);
        views = other.views;
    }
    owner.bindings.add();
}

BindingsState::~BindingsState() { owner.bindings.remove(); }

namespace {

// REQUIRES: views holds one view per slot of the model.
hailo_status check_buffers(const ModelDescription &model, const std::vector<MemoryView> &views)
{
    for (size_t slot = 0; slot < views.size(); ++slot) {
        if (views[slot].data() == nullptr && views[slot].size() == 0) {
            return HAILO_INVALID_OPERATION;
        }
        if (views[slot].data() == nullptr || views[slot].size() != model.stream_at_slot(slot).frame_size) {
            return HAILO_INVALID_ARGUMENT;
        }
    }
    return HAILO_SUCCESS;
}

}  // namespace
}  // namespace sim_internal

using Bindings = ConfiguredInferModel::Bindings;

Bindings::InferStream::InferStream(std::shared_ptr<BindingsState> state, size_t slot)
    : m_state(std::move(state)), m_slot(slot)
{
}

hailo_status Bindings::InferStream::set_buffer(MemoryView view)
{
    const ModelDescription &model = *m_state->owner.model;
    if (const hailo_status fault = Runtime::instance().model_fault(model, Operation::set_buffer);
        fault != HAILO_SUCCESS) {
        return fault;
    }
    // Slots hold the inputs first, then the outputs.
    if (m_slot >= model.inputs.size()) {
        if (const hailo_status fault = Runtime::instance().model_fault(model, Operation::set_output_buffer);
            fault != HAILO_SUCCESS) {
            return fault;
        }
    }
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->views[m_slot] = view;
    return HAILO_SUCCESS;
}

Expected<MemoryView> Bindings::InferStream::get_buffer() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    const MemoryView view = m_state->views[m_slot];
    if (view.data() == nullptr && view.size() == 0) {
        return make_unexpected(HAILO_INVALID_OPERATION);
    }
    return view;
}

Bindings::Bindings() = default;

Bindings::Bindings(std::shared_ptr<BindingsState> state) : m_state(std::move(state)) {}

Bindings::Bindings(const Bindings &other)
    : m_state(other.m_state ? std::make_shared<BindingsState>(*other.m_state) : nullptr)
{
}

Bindings &Bindings::operator=(const Bindings &other)
{
    if (this != &other) {
        m_state = other.m_state ? std::make_shared<BindingsState>(*other.m_state) : nullptr;
    }
    return *this;
}

Bindings::Bindings(Bindings &&other) noexcept = default;

Bindings &Bindings::operator=(Bindings &&other) noexcept = default;

Bindings::~Bindings() = default;

Expected<Bindings::InferStream> Bindings::input(const std::string &name)
{
    if (!m_state) {
        return make_unexpected(HAILO_INVALID_OPERATION);
    }
    const size_t slot = m_state->owner.model->slot_of_input(name);
    if (slot == ModelDescription::npos) {
        return make_unexpected(HAILO_NOT_FOUND);
    }
    return Access::binding_stream(m_state, slot);
}

Expected<Bindings::InferStream> Bindings::output(const std::string &name)
{
    if (!m_state) {
        return make_unexpected(HAILO_INVALID_OPERATION);
    }
    const size_t slot = m_state->owner.model->slot_of_output(name);
    if (slot == ModelDescription::npos) {
        return make_unexpected(HAILO_NOT_FOUND);
    }
    return Access::binding_stream(m_state, slot);
}

ConfiguredInferModel::ConfiguredInferModel() = default;

ConfiguredInferModel::ConfiguredInferModel(std::shared_ptr<ConfiguredState> state) : m_state(std::move(state)) {}

ConfiguredInferModel::ConfiguredInferModel(const ConfiguredInferModel &other) = default;

ConfiguredInferModel &ConfiguredInferModel::operator=(const ConfiguredInferModel &other) = default;

ConfiguredInferModel::ConfiguredInferModel(ConfiguredInferModel &&other) noexcept = default;

ConfiguredInferModel &ConfiguredInferModel::operator=(ConfiguredInferModel &&other) noexcept = default;

ConfiguredInferModel::~ConfiguredInferModel() = default;

Expected<Bindings> ConfiguredInferModel::create_bindings()
{
    if (!m_state) {
        return make_unexpected(HAILO_INVALID_OPERATION);
    }
    if (const hailo_status fault = Runtime::instance().model_fault(*m_state->model, Operation::create_bindings);
        fault != HAILO_SUCCESS) {
        return make_unexpected(fault);
    }
    return Access::bindings(std::make_shared<BindingsState>(*m_state));
}

hailo_status ConfiguredInferModel::wait_for_async_ready(std::chrono::milliseconds timeout, uint32_t frames_count)
{
    if (!m_state) {
        return HAILO_INVALID_OPERATION;
    }
    ConfiguredState &state = *m_state;
    Runtime::instance().ready_wait_asked(frames_count);
    if (const hailo_status fault = Runtime::instance().model_fault(*state.model, Operation::wait_for_async_ready);
        fault != HAILO_SUCCESS) {
        return fault;
    }
    if (frames_count == 0) {
        return HAILO_INVALID_ARGUMENT;
    }
    const size_t queue_size = state.model->async_queue_size;
    std::unique_lock<std::mutex> lock(state.mutex);
    const bool ready = sim_internal::wait_with_timeout(state.slot_freed, lock, timeout, [&] {
        return state.frames_queued + frames_count <= queue_size;
    });
    return ready ? HAILO_SUCCESS : HAILO_TIMEOUT;
}

Expected<AsyncInferJob> ConfiguredInferModel::run_async(const Bindings &bindings,
                                                        std::function<void(const AsyncInferCompletionInfo &)> callback)
{
    if (!m_state) {
        return make_unexpected(HAILO_INVALID_OPERATION);
    }
    ConfiguredState &state = *m_state;
    Runtime &runtime = Runtime::instance();
    if (const hailo_status fault = runtime.model_fault(*state.model, Operation::run_async); fault != HAILO_SUCCESS) {
        return make_unexpected(fault);
    }
    const std::shared_ptr<BindingsState> &source = Access::state(bindings);
    if (!source || &source->owner != &state) {
        return make_unexpected(HAILO_INVALID_ARGUMENT);
    }
    auto job = std::make_shared<JobState>(state, std::move(callback),
                                          runtime.model_fault(*state.model, Operation::completion));
    {
        std::lock_guard<std::mutex> lock(source->mutex);
        job->views = source->views;
    }
    if (const hailo_status status = sim_internal::check_buffers(*state.model, job->views); status != HAILO_SUCCESS) {
        return make_unexpected(status);
    }
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.frames_queued >= state.model->async_queue_size) {
            return make_unexpected(HAILO_QUEUE_IS_FULL);
        }
        ++state.frames_queued;
    }
    AsyncInferJob handle = Access::job(job);
    runtime.frame_submitted();
    const size_t engine = state.next_engine.fetch_add(1, std::memory_order_relaxed) % state.engines.size();
    state.engines[engine]->submit(std::move(job));
    return handle;
}

Expected<size_t> ConfiguredInferModel::get_async_queue_size()
{
    if (!m_state) {
        return make_unexpected(HAILO_INVALID_OPERATION);
    }
    Runtime &runtime = Runtime::instance();
    if (const hailo_status fault = runtime.model_fault(*m_state->model, Operation::async_queue_size);
        fault != HAILO_SUCCESS) {
        return make_unexpected(fault);
    }
    return runtime.reported_async_queue_size(*m_state->model).value_or(m_state->model->async_queue_size);
}

}  // namespace hailort
