// The shared part of a configured model: slots, frames awaiting their callbacks and shutdown.
#include "fork_safety.hpp"
#include "runtime.hpp"
#include "states.hpp"
#include "timed_wait.hpp"

#include <cstdio>

namespace hailort::sim_internal {

// The mutex comes from a small fixed set picked by this object's address, so two queues may share
// one: a thread must not lock two queues at once.
FrameQueue::FrameQueue(size_t capacity_, std::shared_ptr<ServiceLink> link_)
    : capacity(capacity_), link(std::move(link_)), mutex(frame_queue_mutex(this))
{
    register_frame_queue(this);
}

FrameQueue::~FrameQueue() { unregister_frame_queue(this); }

void FrameQueue::begin_shutdown(hailo_status status)
{
    // Only the first call changes the status; later ones return here. HAILO_SUCCESS means still
    // serving, so a shutdown asked for with it is stored as HAILO_STREAM_ABORT.
    int serving = HAILO_SUCCESS;
    if (!m_shutdown_status.compare_exchange_strong(serving, status == HAILO_SUCCESS ? HAILO_STREAM_ABORT : status,
                                                   std::memory_order_acq_rel)) {
        return;
    }
    Runtime::instance().shutdown_done();
    DeviceTimeGate::instance().wake_all();
}

void FrameQueue::wait_until_idle(std::chrono::milliseconds limit,
                                 const std::vector<std::shared_ptr<DeviceEngine>> &engines)
{
    // A caller inside one of this queue's callbacks would wait for itself, so its own frame is
    // allowed to remain: own is then 1, and the wait ends at one frame instead of zero.
    size_t own = 0;
    for (const auto &engine : engines) {
        own = engine->in_callback_of(*this) ? 1 : own;
        engine->finish_shut_down_frames_if_on_this_thread();
    }
    std::unique_lock<std::mutex> lock(mutex);
    if (!wait_with_timeout(changed, lock, limit, [&] { return frames_awaiting_callback <= own; })) {
        std::fprintf(stderr, "hailort: shutdown of a configured model gave up after %lld ms with %zu frames in flight\n",
                     static_cast<long long>(limit.count()), frames_awaiting_callback - own);
    }
}

}  // namespace hailort::sim_internal
