// Handles of submitted frames.
#include "runtime.hpp"
#include "states.hpp"
#include "timed_wait.hpp"

#include <hailo/infer_model.hpp>

namespace hailort {

using sim_internal::JobState;

AsyncInferJob::AsyncInferJob() = default;

AsyncInferJob::AsyncInferJob(std::shared_ptr<JobState> state) : m_state(std::move(state))
{
    m_state->owner.jobs.add();
}

AsyncInferJob::AsyncInferJob(AsyncInferJob &&other) noexcept
    : m_state(std::move(other.m_state)), m_detached(other.m_detached)
{
}

AsyncInferJob &AsyncInferJob::operator=(AsyncInferJob &&other) noexcept
{
    if (this != &other) {
        release_state();
        m_state = std::move(other.m_state);
        m_detached = other.m_detached;
    }
    return *this;
}

AsyncInferJob::~AsyncInferJob() { release_state(); }

void AsyncInferJob::release_state() noexcept
{
    if (m_state && !m_detached) {
        {
            std::unique_lock<std::mutex> lock(m_state->mutex);
            m_state->finished_signal.wait(lock, [&] { return m_state->finished; });
        }
        m_state->owner.jobs.remove();
    }
    m_state.reset();
}

hailo_status AsyncInferJob::wait(std::chrono::milliseconds timeout)
{
    if (!m_state) {
        return HAILO_INVALID_OPERATION;
    }
    const hailo_status fault =
        sim_internal::Runtime::instance().model_fault(*m_state->model, sim_internal::Operation::job_wait);
    if (fault != HAILO_SUCCESS) {
        return fault;
    }
    std::unique_lock<std::mutex> lock(m_state->mutex);
    const bool finished = sim_internal::wait_with_timeout(m_state->finished_signal, lock, timeout,
                                                          [&] { return m_state->finished; });
    return finished ? HAILO_SUCCESS : HAILO_TIMEOUT;
}

void AsyncInferJob::detach()
{
    if (m_state && !m_detached) {
        m_detached = true;
        m_state->owner.jobs.remove();
    }
}

}  // namespace hailort
