// Handles of submitted frames.
#include "runtime.hpp"
#include "states.hpp"
#include "timed_wait.hpp"

#include <hailo/infer_model.hpp>

#include <cstdio>

namespace hailort {

using sim_internal::JobState;

// Lets a caller wait for a submitted frame or leave it to run on. A handle counts itself in its
// owner's jobs when it is made and is uncounted once: by wait() or detach() through disarm(), or
// else on destruction. m_disarmed records that this has happened, so wait() can be repeated
// without uncounting twice.
AsyncInferJob::AsyncInferJob() = default;

AsyncInferJob::AsyncInferJob(std::shared_ptr<JobState> state) : m_state(std::move(state))
{
    m_state->owner.jobs.add();
}

// Moving empties the source's pointer, so the count passes to the new handle without another
// add().
AsyncInferJob::AsyncInferJob(AsyncInferJob &&other) noexcept
    : m_state(std::move(other.m_state)), m_disarmed(other.m_disarmed)
{
}

AsyncInferJob &AsyncInferJob::operator=(AsyncInferJob &&other) noexcept
{
    if (this != &other) {
        // The frame held until now is treated as on destruction; otherwise its owner would go on
        // counting a handle that is gone.
        release_state();
        m_state = std::move(other.m_state);
        m_disarmed = other.m_disarmed;
    }
    return *this;
}

AsyncInferJob::~AsyncInferJob() { release_state(); }

namespace {

// HAILO_STREAM_ABORT for a frame a fork left to the parent.
hailo_status wait_finished(JobState &job, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(job.queue->mutex);
    if (!sim_internal::wait_with_timeout(job.finished_signal, lock, timeout, [&] { return job.finished; })) {
        return HAILO_TIMEOUT;
    }
    return job.dropped_in_fork ? HAILO_STREAM_ABORT : HAILO_SUCCESS;
}

}  // namespace

// The real runtime's destructor gives up after a bounded wait and says so; the frame runs on.
void AsyncInferJob::release_state() noexcept
{
    if (m_state && !m_disarmed) {
        const std::chrono::milliseconds limit = sim_internal::Runtime::instance().job_destructor_timeout();
        if (wait_finished(*m_state, limit) == HAILO_TIMEOUT) {
            std::fprintf(stderr,
                         "hailort: AsyncInferJob destroyed without wait() or detach(); its frame did not finish "
                         "within %lld ms and runs on\n",
                         static_cast<long long>(limit.count()));
        }
        m_state->owner.jobs.remove();
    }
    m_state.reset();
    m_disarmed = false;
}

void AsyncInferJob::disarm() noexcept
{
    if (m_state && !m_disarmed) {
        m_disarmed = true;
        m_state->owner.jobs.remove();
    }
}

hailo_status AsyncInferJob::wait(std::chrono::milliseconds timeout)
{
    if (!m_state) {
        return HAILO_SUCCESS;
    }
    // Disarmed ahead of the checks, so that after a wait() that fails or times out the destructor
    // neither waits again nor uncounts a second time.
    disarm();
    if (!m_state->queue->link->usable()) {
        return HAILO_RPC_FAILED;
    }
    const hailo_status fault =
        sim_internal::Runtime::instance().model_fault(*m_state->model, sim_internal::Operation::job_wait);
    if (fault != HAILO_SUCCESS) {
        return fault;
    }
    return wait_finished(*m_state, timeout);
}

void AsyncInferJob::detach() { disarm(); }

}  // namespace hailort
