// Configured models: the asynchronous queue, bindings, submission and shutdown.
#include "fork_safety.hpp"
#include "runtime.hpp"
#include "states.hpp"
#include "timed_wait.hpp"

#include <hailo/infer_model.hpp>

#include <cstdio>
#include <cstdlib>

namespace hailort {

using sim_internal::Access;
using sim_internal::BindingsState;
using sim_internal::BoundView;
using sim_internal::ConfiguredState;
using sim_internal::FrameQueue;
using sim_internal::JobState;
using sim_internal::ModelDescription;
using sim_internal::Operation;
using sim_internal::Runtime;

namespace sim_internal {

namespace {

// As long as the real runtime gives a shutdown for its frames to end.
constexpr std::chrono::milliseconds shutdown_limit{10'000};

void shut_down(FrameQueue &queue) { queue.begin_shutdown(HAILO_STREAM_ABORT); }

}  // namespace

ConfiguredState::ConfiguredState(InferModelState &infer_model)
    : infer_model_configured(infer_model.configured_models), model(infer_model.model), engines(infer_model.engines),
      queue(std::make_shared<FrameQueue>(infer_model.model->async_queue_size, infer_model.link))
{
    infer_model_configured.add();
}

ConfiguredState::~ConfiguredState()
{
    bindings.check_none_alive("ConfiguredInferModel", "ConfiguredInferModel::Bindings");
    jobs.check_none_alive("ConfiguredInferModel", "AsyncInferJob (neither waited for nor detached)");
    bool awaiting_callbacks = false;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        awaiting_callbacks = queue->frames_awaiting_callback > 0;
    }
    if (awaiting_callbacks) {
        shut_down(*queue);
        queue->wait_until_idle(shutdown_limit, engines);
    }
    infer_model_configured.remove();
}

BindingsState::BindingsState(ConfiguredState &owner_)
    : owner(owner_), mutex(bindings_mutex(this)), views(owner_.model->slot_count())
{
    owner.bindings.add();
}

BindingsState::BindingsState(const BindingsState &other) : owner(other.owner), mutex(bindings_mutex(this))
{
    {
        std::lock_guard<std::mutex> lock(other.mutex);
        views = other.views;
    }
    owner.bindings.add();
}

BindingsState::~BindingsState() { owner.bindings.remove(); }

namespace {

// The checks of a submission, on the views bound at that moment.
hailo_status check_buffers(const ModelDescription &model, const std::vector<BoundView> &views)
{
    for (size_t slot = 0; slot < views.size(); ++slot) {
        if (!views[slot].bound) {
            return HAILO_NOT_FOUND;
        }
    }
    for (size_t slot = 0; slot < views.size(); ++slot) {
        if (views[slot].view.size() != model.stream_at_slot(slot).frame_size) {
            return HAILO_INVALID_OPERATION;
        }
    }
    return HAILO_SUCCESS;
}

// A call on an empty configured model dereferences nothing in the real runtime; here it stops
// the process with a message.
ConfiguredState &require_state(const std::shared_ptr<ConfiguredState> &state, const char *call)
{
    if (!state) {
        std::fprintf(stderr,
                     "hailort: ConfiguredInferModel::%s called on an empty configured model "
                     "(default-constructed, not made by InferModel::configure)\n",
                     call);
        std::abort();
    }
    return *state;
}

// HAILO_RPC_FAILED in a child forked without the virtual device's fork hooks.
hailo_status connection_status(const ConfiguredState &state)
{
    return state.queue->link->usable() ? HAILO_SUCCESS : HAILO_RPC_FAILED;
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
    m_state->views[m_slot] = BoundView{view, true};
    return HAILO_SUCCESS;
}

Expected<MemoryView> Bindings::InferStream::get_buffer() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    const BoundView &bound = m_state->views[m_slot];
    if (!bound.bound) {
        return make_unexpected(HAILO_NOT_FOUND);
    }
    return bound.view;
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
        return make_unexpected(HAILO_NOT_FOUND);  // default-constructed: it holds no streams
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
        return make_unexpected(HAILO_NOT_FOUND);  // default-constructed: it holds no streams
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
    ConfiguredState &state = sim_internal::require_state(m_state, "create_bindings");
    if (const hailo_status status = sim_internal::connection_status(state); status != HAILO_SUCCESS) {
        return make_unexpected(status);
    }
    if (const hailo_status fault = Runtime::instance().model_fault(*state.model, Operation::create_bindings);
        fault != HAILO_SUCCESS) {
        return make_unexpected(fault);
    }
    return Access::bindings(std::make_shared<BindingsState>(state));
}

hailo_status ConfiguredInferModel::wait_for_async_ready(std::chrono::milliseconds timeout, uint32_t frames_count)
{
    ConfiguredState &state = sim_internal::require_state(m_state, "wait_for_async_ready");
    Runtime::instance().ready_wait_asked(frames_count);
    if (const hailo_status status = sim_internal::connection_status(state); status != HAILO_SUCCESS) {
        return status;
    }
    if (const hailo_status fault = Runtime::instance().model_fault(*state.model, Operation::wait_for_async_ready);
        fault != HAILO_SUCCESS) {
        return fault;
    }
    if (frames_count == 0) {
        return HAILO_INVALID_ARGUMENT;
    }
    FrameQueue &queue = *state.queue;
    std::unique_lock<std::mutex> lock(queue.mutex);
    const bool ready = sim_internal::wait_with_timeout(queue.changed, lock, timeout, [&] {
        return queue.slots_taken + frames_count <= queue.capacity;
    });
    return ready ? HAILO_SUCCESS : HAILO_TIMEOUT;
}

namespace sim_internal {
namespace {

// Everything of run_async but the shutdown its failure brings.
Expected<AsyncInferJob> submit(ConfiguredState &state, const Bindings &bindings,
                               std::function<void(const AsyncInferCompletionInfo &)> &callback)
{
    FrameQueue &queue = *state.queue;
    if (queue.shut_down()) {
        return make_unexpected(queue.shutdown_status());
    }
    if (const hailo_status status = connection_status(state); status != HAILO_SUCCESS) {
        return make_unexpected(status);
    }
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
        if (const hailo_status status = check_buffers(*state.model, source->views); status != HAILO_SUCCESS) {
            return make_unexpected(status);
        }
        job->views.reserve(source->views.size());
        for (const BoundView &view : source->views) {
            job->views.push_back(view.view);
        }
    }
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        if (queue.slots_taken >= queue.capacity) {
            return make_unexpected(HAILO_QUEUE_IS_FULL);
        }
        ++queue.slots_taken;
        ++queue.frames_awaiting_callback;
    }
    AsyncInferJob handle = Access::job(job);
    runtime.frame_submitted();
    const size_t engine = state.next_engine.fetch_add(1, std::memory_order_relaxed) % state.engines.size();
    state.engines[engine]->submit(std::move(job));
    return handle;
}

}  // namespace
}  // namespace sim_internal

// A failed submission shuts the configured model down for good, as the real runtime does.
Expected<AsyncInferJob> ConfiguredInferModel::run_async(const Bindings &bindings,
                                                        std::function<void(const AsyncInferCompletionInfo &)> callback)
{
    ConfiguredState &state = sim_internal::require_state(m_state, "run_async");
    auto job = sim_internal::submit(state, bindings, callback);
    if (!job) {
        sim_internal::shut_down(*state.queue);
    }
    return job;
}

Expected<size_t> ConfiguredInferModel::get_async_queue_size()
{
    ConfiguredState &state = sim_internal::require_state(m_state, "get_async_queue_size");
    if (const hailo_status status = sim_internal::connection_status(state); status != HAILO_SUCCESS) {
        return make_unexpected(status);
    }
    Runtime &runtime = Runtime::instance();
    if (const hailo_status fault = runtime.model_fault(*state.model, Operation::async_queue_size);
        fault != HAILO_SUCCESS) {
        return make_unexpected(fault);
    }
    return runtime.reported_async_queue_size(*state.model).value_or(state.model->async_queue_size);
}

hailo_status ConfiguredInferModel::shutdown()
{
    ConfiguredState &state = sim_internal::require_state(m_state, "shutdown");
    sim_internal::shut_down(*state.queue);
    state.queue->wait_until_idle(sim_internal::shutdown_limit, state.engines);
    return HAILO_SUCCESS;
}

}  // namespace hailort
