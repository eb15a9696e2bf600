// Configured models: the asynchronous queue, bindings, submission and shutdown.
#include "fork_safety.hpp"
#include "runtime.hpp"
#include "states.hpp"
#include "timed_wait.hpp"

#include <hailo/infer_model.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// The engines are woken too: frames of the model that wait for their turn end at once.
void shut_down(ConfiguredState &state)
{
    // The shutdown is recorded before the engines are woken, so that a woken engine already finds
    // it. Nothing here waits for the frames to end; a caller that needs that follows up with
    // wait_until_idle.
    state.queue->begin_shutdown(HAILO_STREAM_ABORT);
    for (const auto &engine : state.engines) {
        engine->wake();
    }
}

}  // namespace

// Members are initialized in the order of their declaration, and the queue takes its capacity from
// the member `model`, because `model_` has been moved from by then. `model` must therefore stay
// declared ahead of `queue`.
ConfiguredState::ConfiguredState(InferModelState &infer_model, std::shared_ptr<const ModelDescription> model_,
                                 std::shared_ptr<ScheduledModel> schedule_)
    : infer_model_configured(infer_model.configured_models), model(std::move(model_)), engines(infer_model.engines),
      queue(std::make_shared<FrameQueue>(model->async_queue_size, infer_model.link)), schedule(std::move(schedule_)),
      activation(infer_model.activation)
{
    // Counted last, once every member is built: a constructor that throws runs no destructor, and
    // the count would never come down again.
    infer_model_configured.add();
}

ConfiguredState::~ConfiguredState()
{
    // Bindings keep a plain reference to this state, not a share in it, so none may outlive it.
    bindings.check_none_alive("ConfiguredInferModel", "ConfiguredInferModel::Bindings");
    jobs.check_none_alive("ConfiguredInferModel", "AsyncInferJob (neither waited for nor detached)");
    bool awaiting_callbacks = false;
    {
        // take_slots raises the count under the same mutex. The lock covers just this read and is
        // released before the shutdown and the wait below.
        std::lock_guard<std::mutex> lock(queue->mutex);
        awaiting_callbacks = queue->frames_awaiting_callback > 0;
    }
    // A model with no callbacks outstanding is destroyed without a shutdown or a wait. Otherwise
    // the wait is bounded by shutdown_limit, 10,000 ms.
    if (awaiting_callbacks) {
        shut_down(*this);
        queue->wait_until_idle(shutdown_limit, engines);
    }
    // The slot is shared by the whole virtual device and holds this object's address. Left in
    // place, it would make each later activate() return HAILO_INVALID_OPERATION. When another
    // model is the active one, this changes nothing.
    activation->deactivate(this);
    infer_model_configured.remove();
}

// One view per slot of the model. The number of views stays the same from here on, which is what
// lets the streams index `views` by slot without a range check.
BindingsState::BindingsState(ConfiguredState &owner_)
    : owner(owner_), mutex(bindings_mutex(this)), views(owner_.model->slot_count())
{
    owner.bindings.add();
}

// The mutex is obtained for this object's own address, not taken over from `other`. The views are
// copied under the source's lock, so a set_buffer running in another thread is seen either
// entirely or not at all. The copied views refer to the same memory as the originals.
BindingsState::BindingsState(const BindingsState &other) : owner(other.owner), mutex(bindings_mutex(this))
{
    {
        std::lock_guard<std::mutex> lock(other.mutex);
        views = other.views;
    }
    owner.bindings.add();
}

// Balances the add() that both constructors end with.
BindingsState::~BindingsState() { owner.bindings.remove(); }

namespace {

// The bytes a bound buffer holds: its view's, or its planes' data.
size_t bound_size(const BoundView &bound)
{
    if (!bound.is_pix) {
        return bound.view.size();
    }
    size_t size = 0;
    for (uint32_t plane = 0; plane < bound.pix.number_of_planes; ++plane) {
        // Counts the bytes in use and not plane_size, so spare room in a plane is left out. Planes
        // of 2,073,600 and 1,036,800 used bytes give a frame of 3,110,400.
        size += bound.pix.planes[plane].bytes_used;
    }
    return size;
}

// The checks of a submission, on the views bound at that moment.
hailo_status check_buffers(const ModelDescription &model, const std::vector<BoundView> &views)
{
    // Every slot is checked for a buffer before the size of any is compared. With a wrong size in
    // slot 0 and nothing bound in slot 1, the result is HAILO_NOT_FOUND, not
    // HAILO_INVALID_OPERATION.
    for (size_t slot = 0; slot < views.size(); ++slot) {
        if (!views[slot].bound) {
            return HAILO_NOT_FOUND;
        }
    }
    for (size_t slot = 0; slot < views.size(); ++slot) {
        // The size must match exactly: a buffer larger than the frame is refused like one that is
        // too small.
        if (bound_size(views[slot]) != model.stream_at_slot(slot).frame_size) {
            return HAILO_INVALID_OPERATION;
        }
    }
    return HAILO_SUCCESS;
}

// The frame's views: inputs bound as planes are copied one plane after the other into the
// job's own buffer, so that the device reads one frame as the host laid it out.
void take_views(const std::vector<BoundView> &bound, JobState &job)
{
    // The total is summed first so that `staged` is sized once. The job's views point into it, and
    // growing it later could move the bytes and leave those views dangling. Two planar inputs of
    // 150 and 600 bytes give 750 staged bytes, with views starting at 0 and 150.
    size_t staged = 0;
    for (const BoundView &view : bound) {
        staged += view.is_pix ? bound_size(view) : 0;
    }
    job.staged.resize(staged);
    job.views.reserve(bound.size());
    size_t offset = 0;
    for (const BoundView &view : bound) {
        if (!view.is_pix) {
            // A plain buffer is passed on without a copy, so its memory must stay valid until the
            // frame has ended, not just until the submission returns.
            job.views.push_back(view.view);
            continue;
        }
        uint8_t *const start = job.staged.data() + offset;
        for (uint32_t plane = 0; plane < view.pix.number_of_planes; ++plane) {
            const hailo_pix_buffer_plane_t &source = view.pix.planes[plane];
            // An empty plane may carry a null pointer, which memcpy must not be given even for
            // zero bytes.
            if (source.bytes_used > 0) {
                std::memcpy(job.staged.data() + offset, source.user_ptr, source.bytes_used);
            }
            offset += source.bytes_used;
        }
        // `offset` has moved past all planes of this input, so its distance from `start` is the
        // length of the joined frame.
        job.views.emplace_back(start, static_cast<size_t>(job.staged.data() + offset - start));
    }
}

}  // namespace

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
    // The reference borrows from the handle's shared pointer and is good only while some owner
    // keeps the state alive.
    return *state;
}

// HAILO_RPC_FAILED in a child forked without the virtual device's fork hooks.
hailo_status connection_status(const ConfiguredState &state)
{
    return state.queue->link->usable() ? HAILO_SUCCESS : HAILO_RPC_FAILED;
}

}  // namespace sim_internal

using Bindings = ConfiguredInferModel::Bindings;

// The stream shares ownership of the bindings' state. It stays usable after the Bindings object is
// gone, and a buffer set through it is seen by the Bindings it came from.
Bindings::InferStream::InferStream(std::shared_ptr<BindingsState> state, size_t slot)
    : m_state(std::move(state)), m_slot(slot)
{
}

// Stores the view alone. Its size is not compared with the frame here; check_buffers does that
// when the frame is submitted, so a wrong size surfaces from the submission and not from this
// call.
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
    // The whole entry is replaced, so a pix buffer bound earlier to this slot is dropped.
    m_state->views[m_slot] = BoundView{view, true, false, {}};
    return HAILO_SUCCESS;
}

Expected<MemoryView> Bindings::InferStream::get_buffer() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    const BoundView &bound = m_state->views[m_slot];
    // A slot bound as planes has no single view to return, so it counts as not found here;
    // get_pix_buffer makes the opposite choice.
    if (!bound.bound || bound.is_pix) {
        return make_unexpected(HAILO_NOT_FOUND);
    }
    return bound.view;
}

// Copies the plane descriptors, not the pixels. The pixels are read when a frame is submitted, by
// take_views, so the planes must be valid at that moment and may be reused once the submission has
// returned.
hailo_status Bindings::InferStream::set_pix_buffer(const hailo_pix_buffer_t &pix_buffer)
{
    const ModelDescription &model = *m_state->owner.model;
    if (const hailo_status fault = Runtime::instance().model_fault(model, Operation::set_buffer);
        fault != HAILO_SUCCESS) {
        return fault;
    }
    // Planes are gathered into the job's own copy, which works only in the direction of the
    // device; no step writes a result back into planes.
    if (m_slot >= model.inputs.size()) {
        return HAILO_INVALID_OPERATION;
    }
    // take_views reads the planes through user_ptr, so other memory types cannot be served.
    if (pix_buffer.memory_type != HAILO_PIX_BUFFER_MEMORY_TYPE_USERPTR) {
        return HAILO_NOT_SUPPORTED;
    }
    // The upper bound keeps the loops over `planes` here, in bound_size and in take_views inside
    // the array.
    if (pix_buffer.number_of_planes == 0 || pix_buffer.number_of_planes > MAX_NUMBER_OF_PLANES) {
        return HAILO_INVALID_ARGUMENT;
    }
    for (uint32_t plane = 0; plane < pix_buffer.number_of_planes; ++plane) {
        if (pix_buffer.planes[plane].bytes_used > pix_buffer.planes[plane].plane_size) {
            return HAILO_INVALID_ARGUMENT;
        }
    }
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->views[m_slot] = BoundView{MemoryView(), true, true, pix_buffer};
    return HAILO_SUCCESS;
}

Expected<hailo_pix_buffer_t> Bindings::InferStream::get_pix_buffer() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    const BoundView &bound = m_state->views[m_slot];
    if (!bound.bound || !bound.is_pix) {
        return make_unexpected(HAILO_NOT_FOUND);
    }
    return bound.pix;
}

hailo_status Bindings::InferStream::set_dma_buffer(hailo_dma_buffer_t) { return HAILO_NOT_SUPPORTED; }

// set_dma_buffer refuses each buffer, so there is never one to return.
Expected<hailo_dma_buffer_t> Bindings::InferStream::get_dma_buffer() const
{
    return make_unexpected(HAILO_NOT_FOUND);
}

// Leaves the state null: looking up a stream fails with a status, and submitting such bindings
// gives HAILO_INVALID_ARGUMENT.
Bindings::Bindings() = default;

Bindings::Bindings(std::shared_ptr<BindingsState> state) : m_state(std::move(state)) {}

// A copy gets a state of its own, so binding a buffer in one does not change the other. The copied
// state still belongs to the same configured model and can be submitted there.
Bindings::Bindings(const Bindings &other)
    : m_state(other.m_state ? std::make_shared<BindingsState>(*other.m_state) : nullptr)
{
}

Bindings &Bindings::operator=(const Bindings &other)
{
    // Without this test a self-assignment would swap in a fresh state, and streams handed out
    // earlier would go on writing to the old one.
    if (this != &other) {
        m_state = other.m_state ? std::make_shared<BindingsState>(*other.m_state) : nullptr;
    }
    return *this;
}

// The source is left with a null state and behaves like default-constructed bindings. Being
// noexcept lets a growing vector move its elements instead of deep-copying them.
Bindings::Bindings(Bindings &&other) noexcept = default;

Bindings &Bindings::operator=(Bindings &&other) noexcept = default;

Bindings::~Bindings() = default;

Expected<Bindings::InferStream> Bindings::input() const
{
    // The unnamed form is meant for models with exactly one input; with several, the caller has to
    // name the one it wants.
    if (!m_state || m_state->owner.model->inputs.size() != 1) {
        return make_unexpected(HAILO_INVALID_OPERATION);
    }
    return Access::binding_stream(m_state, 0);
}

Expected<Bindings::InferStream> Bindings::output() const
{
    if (!m_state || m_state->owner.model->outputs.size() != 1) {
        return make_unexpected(HAILO_INVALID_OPERATION);
    }
    // The outputs follow the inputs, so the only output of a model with three inputs is in slot 3.
    return Access::binding_stream(m_state, m_state->owner.model->inputs.size());
}

Expected<Bindings::InferStream> Bindings::input(const std::string &name) const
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

Expected<Bindings::InferStream> Bindings::output(const std::string &name) const
{
    if (!m_state) {
        return make_unexpected(HAILO_NOT_FOUND);  // default-constructed: it holds no streams
    }
    // The slot found is used as it is, with no offset for the inputs added here.
    const size_t slot = m_state->owner.model->slot_of_output(name);
    if (slot == ModelDescription::npos) {
        return make_unexpected(HAILO_NOT_FOUND);
    }
    return Access::binding_stream(m_state, slot);
}

// The cast selects the const overload; without it this function would call itself without end. The
// three overloads below do the same.
Expected<Bindings::InferStream> Bindings::input() { return static_cast<const Bindings &>(*this).input(); }

Expected<Bindings::InferStream> Bindings::output() { return static_cast<const Bindings &>(*this).output(); }

Expected<Bindings::InferStream> Bindings::input(const std::string &name)
{
    return static_cast<const Bindings &>(*this).input(name);
}

Expected<Bindings::InferStream> Bindings::output(const std::string &name)
{
    return static_cast<const Bindings &>(*this).output(name);
}

ConfiguredInferModel::ConfiguredInferModel() = default;

ConfiguredInferModel::ConfiguredInferModel(std::shared_ptr<ConfiguredState> state) : m_state(std::move(state)) {}

// Unlike Bindings, copies share one state: a shutdown or an activation made through one handle
// applies to all of them.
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
    // The new bindings refer to the state without owning it, so the configured model has to
    // outlive them.
    return Access::bindings(std::make_shared<BindingsState>(state));
}

// Success reserves nothing. If several threads submit, another may take the free slots before this
// caller's run_async, which then fails with HAILO_QUEUE_IS_FULL and shuts the model down.
hailo_status ConfiguredInferModel::wait_for_async_ready(std::chrono::milliseconds timeout, uint32_t frames_count)
{
    ConfiguredState &state = sim_internal::require_state(m_state, "wait_for_async_ready");
    // Noted ahead of the checks, so that calls which fail below are counted in as well.
    Runtime::instance().ready_wait_asked(frames_count);
    if (const hailo_status status = sim_internal::connection_status(state); status != HAILO_SUCCESS) {
        return status;
    }
    if (const hailo_status fault = Runtime::instance().model_fault(*state.model, Operation::wait_for_async_ready);
        fault != HAILO_SUCCESS) {
        return fault;
    }
    FrameQueue &queue = *state.queue;
    std::unique_lock<std::mutex> lock(queue.mutex);
    // No frames at all are ready at once, unless the queue is full.
    const bool ready = sim_internal::wait_with_timeout(queue.changed, lock, timeout, [&] {
        return frames_count == 0 ? queue.slots_taken < queue.capacity
                                 : queue.slots_taken + frames_count <= queue.capacity;
    });
    return ready ? HAILO_SUCCESS : HAILO_TIMEOUT;
}

namespace sim_internal {
namespace {

// The checks every submission starts with.
hailo_status check_submission(ConfiguredState &state)
{
    // A shutdown is looked at first, so later submissions report the status it recorded rather
    // than a connection error or an injected fault.
    if (state.queue->shut_down()) {
        return state.queue->shutdown_status();
    }
    if (const hailo_status status = connection_status(state); status != HAILO_SUCCESS) {
        return status;
    }
    return Runtime::instance().model_fault(*state.model, Operation::run_async);
}

// What a frame submitted now ends with: an injected completion fault, else HAILO_STREAM_NOT_ACTIVATED
// while activation is missing, else the status of an order pair the host's formats cannot convert.
hailo_status frame_status(const ConfiguredState &state)
{
    // The outcome is fixed at submission. A frame for an inactive model is still accepted and
    // queued, and its failure arrives with its completion; activating the model afterwards does
    // not rescue it.
    if (const hailo_status fault = Runtime::instance().model_fault(*state.model, Operation::completion);
        fault != HAILO_SUCCESS) {
        return fault;
    }
    if (const hailo_status status = state.activation->frame_status(&state); status != HAILO_SUCCESS) {
        return status;
    }
    return state.model->frame_refusal;
}

// A frame of these bindings with the views bound at this moment, not yet queued.
hailo_status prepare_frame(ConfiguredState &state, const Bindings &bindings,
                           std::function<void(const AsyncInferCompletionInfo &)> callback,
                           std::shared_ptr<JobState> &job)
{
    const std::shared_ptr<BindingsState> &source = Access::state(bindings);
    // The owner is compared by address: bindings are accepted only by the configured model that
    // created them, even if another one was configured from the same file.
    if (!source || &source->owner != &state) {
        return HAILO_INVALID_ARGUMENT;
    }
    job = std::make_shared<JobState>(state, std::move(callback), frame_status(state));
    // Held over both the check and the copy, so that no other thread can rebind a buffer after its
    // size was approved.
    std::lock_guard<std::mutex> lock(source->mutex);
    if (const hailo_status status = check_buffers(*state.model, source->views); status != HAILO_SUCCESS) {
        return status;
    }
    take_views(source->views, *job);
    return HAILO_SUCCESS;
}

hailo_status take_slots(FrameQueue &queue, size_t frames)
{
    std::lock_guard<std::mutex> lock(queue.mutex);
    // All frames fit or none is counted, and the call never blocks. With a capacity of 4 and 3
    // slots taken, a job of two frames is refused and both counters stay as they were.
    if (queue.slots_taken + frames > queue.capacity) {
        return HAILO_QUEUE_IS_FULL;
    }
    queue.slots_taken += frames;
    queue.frames_awaiting_callback += frames;
    return HAILO_SUCCESS;
}

// The frames of one job run on one device, which finishes them in submission order.
size_t next_engine(ConfiguredState &state)
{
    // Round robin: with three engines, counter values 4, 5 and 6 pick engines 1, 2 and 0. Relaxed
    // order is enough, since the counter hands out turns and publishes no other data. There must
    // be at least one engine, or the remainder would divide by zero.
    return state.next_engine.fetch_add(1, std::memory_order_relaxed) % state.engines.size();
}

// Everything of run_async but the shutdown its failure brings.
Expected<AsyncInferJob> submit(ConfiguredState &state, const Bindings &bindings,
                               std::function<void(const AsyncInferCompletionInfo &)> &callback)
{
    if (const hailo_status status = check_submission(state); status != HAILO_SUCCESS) {
        return make_unexpected(status);
    }
    std::shared_ptr<JobState> job;
    if (const hailo_status status = prepare_frame(state, bindings, std::move(callback), job);
        status != HAILO_SUCCESS) {
        return make_unexpected(status);
    }
    // The last step that can return an error. Slots are taken only after everything else has
    // passed, so no error path has to give them back, and before the engine gets the job, which it
    // may finish at once.
    if (const hailo_status status = take_slots(*state.queue, 1); status != HAILO_SUCCESS) {
        return make_unexpected(status);
    }
    // Made now because the job is moved into the engine below.
    AsyncInferJob handle = Access::job(job);
    Runtime::instance().frame_submitted();
    job->device_index = next_engine(state);
    // The index is read before the job is moved from: since C++17 the object expression of a call
    // is evaluated ahead of its arguments.
    state.engines[job->device_index]->submit(std::move(job));
    return handle;
}

// The frames before the last record their status here; the last one's callback reports the
// first failure to the caller's callback.
struct JobOutcome {
    std::mutex mutex;
    hailo_status status = HAILO_SUCCESS;

    hailo_status add(hailo_status frame_status)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Only the first failure is kept: success, HAILO_STREAM_ABORT, HAILO_TIMEOUT gives
        // HAILO_STREAM_ABORT. The running result is returned so that the last frame can report it.
        if (status == HAILO_SUCCESS) {
            status = frame_status;
        }
        return status;
    }
};

// Several frames as one job: each frame's buffers pass the checks and the queue has room for all
// of them, or nothing is queued.
Expected<AsyncInferJob> submit_all(ConfiguredState &state, const std::vector<Bindings> &bindings,
                                   std::function<void(const AsyncInferCompletionInfo &)> &callback)
{
    if (const hailo_status status = check_submission(state); status != HAILO_SUCCESS) {
        return make_unexpected(status);
    }
    if (bindings.empty()) {
        return make_unexpected(HAILO_INVALID_ARGUMENT);
    }
    // Shared by the callbacks of all frames, which can run after this function has returned.
    auto outcome = std::make_shared<JobOutcome>();
    std::vector<std::shared_ptr<JobState>> jobs;
    jobs.reserve(bindings.size());
    for (size_t frame = 0; frame < bindings.size(); ++frame) {
        std::function<void(const AsyncInferCompletionInfo &)> frame_callback;
        // Of three frames, 0 and 1 only record their status and 2 calls the user. The user's
        // callback is therefore called once per job, not once per frame.
        if (frame + 1 < bindings.size()) {
            frame_callback = [outcome](const AsyncInferCompletionInfo &info) { outcome->add(info.status); };
        } else {
            frame_callback = [outcome, user = std::move(callback)](const AsyncInferCompletionInfo &info) {
                user(AsyncInferCompletionInfo(outcome->add(info.status)));
            };
        }
        std::shared_ptr<JobState> job;
        // Every frame is prepared before any is queued, so a bad buffer in the last one drops them
        // all without a slot having been taken.
        if (const hailo_status status = prepare_frame(state, bindings[frame], std::move(frame_callback), job);
            status != HAILO_SUCCESS) {
            return make_unexpected(status);
        }
        jobs.push_back(std::move(job));
    }
    // A job with more frames than the queue's capacity is refused even when the queue is empty.
    if (const hailo_status status = take_slots(*state.queue, jobs.size()); status != HAILO_SUCCESS) {
        return make_unexpected(status);
    }
    // Stands for the whole job: the last frame is the last to finish, so waiting for it covers the
    // earlier ones.
    AsyncInferJob handle = Access::job(jobs.back());
    // Chosen once for all frames. Spread over several devices, the last frame could finish first
    // and report before the others had recorded a failure.
    const size_t device = next_engine(state);
    for (auto &job : jobs) {
        Runtime::instance().frame_submitted();
        job->device_index = device;
        state.engines[device]->submit(std::move(job));
    }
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
    // Any refusal counts, a full queue or an unbound buffer included, so callers should secure a
    // slot with wait_for_async_ready first.
    if (!job) {
        sim_internal::shut_down(state);
    }
    return job;
}

Expected<AsyncInferJob> ConfiguredInferModel::run_async(const std::vector<Bindings> &bindings,
                                                        std::function<void(const AsyncInferCompletionInfo &)> callback)
{
    ConfiguredState &state = sim_internal::require_state(m_state, "run_async");
    auto job = sim_internal::submit_all(state, bindings, callback);
    // An empty list of bindings is refused too, and so also ends the model.
    if (!job) {
        sim_internal::shut_down(state);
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
    // A value set in the runtime changes only what is reported here; take_slots keeps to the
    // capacity the queue was built with.
    return runtime.reported_async_queue_size(*state.model).value_or(state.model->async_queue_size);
}

hailo_status ConfiguredInferModel::activate()
{
    ConfiguredState &state = sim_internal::require_state(m_state, "activate");
    // The state's address identifies the model, so activating it again through a copy of the
    // handle gives HAILO_INVALID_OPERATION.
    return state.activation->activate(&state);
}

hailo_status ConfiguredInferModel::deactivate()
{
    ConfiguredState &state = sim_internal::require_state(m_state, "deactivate");
    state.activation->deactivate(&state);
    // Succeeds also when the model was not active.
    return HAILO_SUCCESS;
}

// Submits one frame and blocks on its job; the callback is empty because the result comes from
// wait(). Unlike run_async, a refused submission here leaves the model running.
hailo_status ConfiguredInferModel::run(const Bindings &bindings, std::chrono::milliseconds timeout)
{
    ConfiguredState &state = sim_internal::require_state(m_state, "run");
    std::function<void(const AsyncInferCompletionInfo &)> callback = [](const AsyncInferCompletionInfo &) {};
    auto job = sim_internal::submit(state, bindings, callback);
    if (!job) {
        return job.status();
    }
    return job->wait(timeout);
}

hailo_status ConfiguredInferModel::shutdown()
{
    ConfiguredState &state = sim_internal::require_state(m_state, "shutdown");
    sim_internal::shut_down(state);
    // Waits at most shutdown_limit for outstanding frames; the status returned does not depend on
    // how that wait ended.
    state.queue->wait_until_idle(sim_internal::shutdown_limit, state.engines);
    return HAILO_SUCCESS;
}

}  // namespace hailort
