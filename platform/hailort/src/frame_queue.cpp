// The shared part of a configured model: slots, frames in flight and shutdown.
#include "fork_safety.hpp"
#include "states.hpp"
#include "timed_wait.hpp"

#include <cstdio>

namespace hailort::sim_internal {

namespace {

// The pipeline whose completion callback this thread is running, if any.
thread_local const FrameQueue *t_callback_queue = nullptr;

}  // namespace

FrameQueue::FrameQueue(size_t capacity_, std::shared_ptr<ServiceLink> link_)
    : capacity(capacity_), link(std::move(link_)), mutex(frame_queue_mutex(this))
{
    register_frame_queue(this);
}

FrameQueue::~FrameQueue() { unregister_frame_queue(this); }

bool FrameQueue::begin_shutdown()
{
    if (m_shut_down.exchange(true, std::memory_order_acq_rel)) {
        return false;
    }
    FrameGate::instance().wake_all();
    return true;
}

void FrameQueue::wait_until_idle(std::chrono::milliseconds limit)
{
    const size_t own = t_callback_queue == this ? 1 : 0;
    DeviceEngine::finish_shut_down_frames_here();
    std::unique_lock<std::mutex> lock(mutex);
    if (!wait_with_timeout(changed, lock, limit, [&] { return in_flight <= own; })) {
        std::fprintf(stderr, "hailort: shutdown of a configured model gave up after %lld ms with %zu frames in flight\n",
                     static_cast<long long>(limit.count()), in_flight - own);
    }
}

void run_callback(const FrameQueue &queue, JobState &job, hailo_status status) noexcept
{
    const FrameQueue *const outer = t_callback_queue;
    t_callback_queue = &queue;
    try {
        job.callback(AsyncInferCompletionInfo(status));
    } catch (...) {
        std::fprintf(stderr, "hailort: a completion callback threw an exception; it was ignored\n");
    }
    job.callback = nullptr;
    t_callback_queue = outer;
}

}  // namespace hailort::sim_internal
