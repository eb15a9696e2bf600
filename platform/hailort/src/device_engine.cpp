#include "device_engine.hpp"

#include "fork_safety.hpp"
#include "frame_work.hpp"
#include "runtime.hpp"
#include "states.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

namespace hailort::sim_internal {

struct EngineQueue {
    std::mutex mutex;
    std::condition_variable work_available;
    std::condition_variable parked;               // busy turned false while a fork waits
    std::deque<std::shared_ptr<JobState>> jobs;   // guarded by mutex
    std::shared_ptr<JobState> current;            // guarded by mutex; the frame in its device time
    bool busy = false;                            // guarded by mutex; touching buffers or in a callback
    bool stopping = false;                        // guarded by mutex
    bool fork_waiting = false;                    // guarded by mutex
    bool thread_lost = false;                     // guarded by mutex; in a child until a submission
    std::atomic<std::thread::id> thread_id{};     // of the thread serving the queue
    const FrameQueue *callback_queue = nullptr;   // touched by that thread only: whose callback runs
    DeviceSchedule *awaited_schedule = nullptr;   // guarded by mutex; while the thread waits for a turn
    FrameScratch scratch;                         // touched by that thread only
};

namespace {

// A device reading or writing through a null pointer: the real one faults; here the process stops
// with a message rather than a crash far from the cause.
void require_buffers(const JobState &job)
{
    for (size_t slot = 0; slot < job.views.size(); ++slot) {
        if (job.views[slot].data() == nullptr) {
            std::fprintf(stderr, "hailort: a frame of %s reached the device with a null buffer for stream %s\n",
                         job.model->path.c_str(), job.model->stream_at_slot(slot).name.c_str());
            std::abort();
        }
    }
}

// Inputs are read and outputs written at the end of the device time, as late as a device could,
// so that a caller releasing its buffers before completion is caught.
// `aborted`: ended by a shutdown of its pipeline.
void finish_frame(EngineQueue &engine, JobState &job, hailo_status status, bool aborted)
{
    const ModelDescription &model = *job.model;
    if (status == HAILO_SUCCESS) {
        require_buffers(job);
        work_frame(model, job.views.data(), engine.scratch);
    }
    FrameQueue &queue = *job.queue;
    {
        // The slot is free before the callback runs, so that a callback may submit again.
        std::lock_guard<std::mutex> lock(queue.mutex);
        --queue.slots_taken;
    }
    queue.changed.notify_all();
    const FrameQueue *const outer = std::exchange(engine.callback_queue, &queue);
    try {
        job.callback(AsyncInferCompletionInfo(status));
    } catch (...) {
        std::fprintf(stderr, "hailort: a completion callback threw an exception; it was ignored\n");
    }
    job.callback = nullptr;
    engine.callback_queue = outer;
    Runtime::instance().frame_completed(aborted);
    bool idle_soon = false;
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        --queue.frames_awaiting_callback;
        job.finished = true;
        // Only a shutdown waits for this, until at most its own callback's frame is in flight.
        idle_soon = queue.frames_awaiting_callback <= 1;
    }
    // Both live on while this thread holds the job, whatever its waiters do once they wake.
    job.finished_signal.notify_all();
    if (idle_soon) {
        queue.changed.notify_all();
    }
}

void finish_at_device(EngineQueue &engine, JobState &job)
{
    FrameQueue &queue = *job.queue;
    if (queue.shut_down()) {
        finish_frame(engine, job, queue.shutdown_status(), true);
        return;
    }
    // A frame that fails on the device shuts its pipeline down with its status, first, so that
    // the frames behind it end with that status too.
    if (job.completion_status != HAILO_SUCCESS) {
        queue.begin_shutdown(job.completion_status);
    }
    finish_frame(engine, job, job.completion_status, false);
}

// REQUIRES: lock holds queue.mutex.
void set_idle(EngineQueue &queue)
{
    queue.busy = false;
    if (queue.fork_waiting) {
        queue.parked.notify_all();
    }
}

// Completes, aborted, the frames of shut-down pipelines still waiting in the queue.
void finish_shut_down_frames(EngineQueue &queue)
{
    bool was_busy = false;
    std::vector<std::shared_ptr<JobState>> aborted;
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        if (queue.fork_waiting) {
            return;  // after the fork, in their turn
        }
        for (auto it = queue.jobs.begin(); it != queue.jobs.end();) {
            if ((*it)->queue->shut_down()) {
                aborted.push_back(std::move(*it));
                it = queue.jobs.erase(it);
            } else {
                ++it;
            }
        }
        if (aborted.empty()) {
            return;
        }
        was_busy = std::exchange(queue.busy, true);  // busy already when called from a callback
    }
    for (const auto &job : aborted) {
        if (job->schedule_entry != no_model) {
            DeviceSchedule &schedule = job->schedule->device(job->device_index);
            ScheduleLock guard(schedule);
            withdraw(schedule, job->schedule_entry, 1, monotonic_now_ns());
            wake_device_waiters(schedule);
        }
        finish_frame(queue, *job, job->queue->shutdown_status(), true);
    }
    if (!was_busy) {
        std::lock_guard<std::mutex> lock(queue.mutex);
        set_idle(queue);
    }
}

// Spends the device time of `job` (and any time frames are held), ending early when its pipeline
// is shut down; meanwhile serves shut-down frames queued behind it.
void wait_on_device(EngineQueue &queue, const JobState &job, bool hold_counts = true)
{
    DeviceTimeGate &gate = DeviceTimeGate::instance();
    for (;;) {
        const uint64_t wakes = gate.wake_count();
        // Shutdowns from before `wakes` was read wake nobody any more: look for their frames first.
        finish_shut_down_frames(queue);
        if (gate.wait(job.device_done_at, wakes, [&] { return job.queue->shut_down(); }, hold_counts) !=
            DeviceTimeGate::Waited::woken) {
            return;
        }
    }
}

// How often a thread waiting for the device's turn looks for owners that died holding it.
constexpr std::chrono::milliseconds dead_owner_check_interval{50};

bool holds_shut_down_frames(const EngineQueue &queue)
{
    return std::any_of(queue.jobs.begin(), queue.jobs.end(), [](const auto &job) { return job->queue->shut_down(); });
}

// Makes the next frame current: the first one without the scheduler; with it, the frame of the
// model the device's schedule has handed the device to, once it is one of this process's. False
// when the device is not this process's yet, after waiting a while for it.
// REQUIRES: `lock` holds queue.mutex; the queue holds a frame.
bool take_next_frame(EngineQueue &queue, std::unique_lock<std::mutex> &lock)
{
    const std::shared_ptr<JobState> &front = queue.jobs.front();
    if (front->schedule_entry == no_model) {
        queue.current = std::move(queue.jobs.front());
        queue.jobs.pop_front();
        queue.current->device_done_at = DeviceTimeGate::Clock::now() + queue.current->model->device_time;
        return true;
    }
    DeviceSchedule &schedule = front->schedule->device(front->device_index);
    const uint32_t seen = schedule.wake_word.load();
    int32_t started = no_model;
    bool switching = false;
    lock.unlock();
    {
        ScheduleLock guard(schedule);
        const int32_t current = schedule.current;
        if (current != no_model && owned_by_this_process(schedule.entries[current]) &&
            start_frame(schedule, current, &switching)) {
            started = current;
        }
    }
    lock.lock();
    if (started != no_model) {
        const auto it = std::find_if(queue.jobs.begin(), queue.jobs.end(),
                                     [&](const auto &job) { return job->schedule_entry == started; });
        // The schedule counts exactly the frames this queue holds, so the frame is there.
        if (it == queue.jobs.end()) {
            lock.unlock();
            ScheduleLock guard(schedule);
            frame_finished(schedule, monotonic_now_ns());
            lock.lock();
            return false;
        }
        queue.current = std::move(*it);
        queue.jobs.erase(it);
        const auto switch_time = std::chrono::nanoseconds(switching ? schedule.switch_time_ns : 0);
        queue.current->device_done_at = DeviceTimeGate::Clock::now() +
                                        std::chrono::duration_cast<DeviceTimeGate::Clock::duration>(switch_time) +
                                        queue.current->model->device_time;
        return true;
    }
    if (queue.fork_waiting) {
        return false;
    }
    if (holds_shut_down_frames(queue)) {
        lock.unlock();
        finish_shut_down_frames(queue);
        lock.lock();
        return false;
    }
    queue.awaited_schedule = &schedule;
    lock.unlock();
    if (!wait_for_device_change(schedule, seen, dead_owner_check_interval)) {
        ScheduleLock guard(schedule);
        remove_dead_owners(schedule, monotonic_now_ns());
        dispatch(schedule, monotonic_now_ns());
        wake_device_waiters(schedule);
    }
    lock.lock();
    queue.awaited_schedule = nullptr;
    return false;
}

// The device is free for the next frame, of whichever model and process.
void leave_device(const JobState &job)
{
    DeviceSchedule &schedule = job.schedule->device(job.device_index);
    ScheduleLock guard(schedule);
    frame_finished(schedule, monotonic_now_ns());
    wake_device_waiters(schedule);
}

void serve(const std::shared_ptr<EngineQueue> &queue_ptr)
{
    EngineQueue &queue = *queue_ptr;
    queue.thread_id.store(std::this_thread::get_id(), std::memory_order_release);
    std::unique_lock<std::mutex> lock(queue.mutex);
    for (;;) {
        set_idle(queue);
        queue.work_available.wait(lock, [&] {
            return !queue.fork_waiting && (queue.current || queue.stopping || !queue.jobs.empty());
        });
        if (!queue.current) {
            if (queue.jobs.empty()) {
                return;
            }
            if (!take_next_frame(queue, lock)) {
                continue;
            }
        }
        std::shared_ptr<JobState> job = queue.current;
        // A scheduled frame leaves the device when its device time is over: a frame held after it
        // (control interface) keeps its completion, not the device, from the other models.
        if (job->schedule_entry != no_model && !job->left_device) {
            if (job->device_done_at > DeviceTimeGate::Clock::now()) {
                lock.unlock();
                wait_on_device(queue, *job, /*hold_counts=*/false);
                lock.lock();
                if (queue.fork_waiting) {
                    continue;
                }
            }
            lock.unlock();
            leave_device(*job);
            lock.lock();
            job->left_device = true;
        }
        if (job->device_done_at > DeviceTimeGate::Clock::now() || DeviceTimeGate::instance().holding()) {
            lock.unlock();
            wait_on_device(queue, *job);
            lock.lock();
            if (queue.fork_waiting) {
                continue;  // the frame stays current, and goes on after the fork
            }
        }
        queue.busy = true;
        queue.current.reset();
        lock.unlock();
        finish_at_device(queue, *job);
        job.reset();
        lock.lock();
    }
}

// Threads a fork left behind in a child: their objects must never be joined nor destroyed.
std::vector<std::thread> &abandoned_threads()
{
    static auto *const threads = new std::vector<std::thread>();
    return *threads;
}

}  // namespace

DeviceEngine::DeviceEngine() : m_queue(std::make_shared<EngineQueue>()) { start_thread(); }

void DeviceEngine::start_thread()
{
    m_thread = std::thread([queue = m_queue] { serve(queue); });
}

DeviceEngine::~DeviceEngine()
{
    bool thread_lost = false;
    {
        std::lock_guard<std::mutex> lock(m_queue->mutex);
        m_queue->stopping = true;
        thread_lost = m_queue->thread_lost;
    }
    m_queue->work_available.notify_one();
    wake();
    // The last owner may be a completion callback on this engine's own thread.
    if (thread_lost) {
        abandoned_threads().push_back(std::move(m_thread));
    } else if (m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.detach();
    } else {
        m_thread.join();
    }
}

void DeviceEngine::submit(std::shared_ptr<JobState> job)
{
    bool restart = false;
    {
        std::lock_guard<std::mutex> lock(m_queue->mutex);
        if (job->schedule) {
            job->schedule_entry = job->schedule->frame_submitted(job->device_index);
        }
        m_queue->jobs.push_back(std::move(job));
        restart = std::exchange(m_queue->thread_lost, false);
    }
    if (restart) {
        start_thread();
    } else {
        m_queue->work_available.notify_one();
    }
}

void DeviceEngine::wake()
{
    std::lock_guard<std::mutex> lock(m_queue->mutex);
    if (m_queue->awaited_schedule != nullptr) {
        wake_device_waiters(*m_queue->awaited_schedule);
    }
}

bool DeviceEngine::in_callback_of(const FrameQueue &queue) const noexcept
{
    return m_queue->thread_id.load(std::memory_order_acquire) == std::this_thread::get_id() &&
           m_queue->callback_queue == &queue;
}

void DeviceEngine::finish_shut_down_frames_if_on_this_thread()
{
    if (m_queue->thread_id.load(std::memory_order_acquire) == std::this_thread::get_id()) {
        finish_shut_down_frames(*m_queue);
    }
}

void DeviceEngine::pause_for_fork()
{
    {
        std::lock_guard<std::mutex> lock(m_queue->mutex);
        m_queue->fork_waiting = true;
    }
    wake();
}

void DeviceEngine::wait_until_paused(std::chrono::milliseconds limit)
{
    EngineQueue &queue = *m_queue;
    std::unique_lock<std::mutex> lock(queue.mutex);
    if (!queue.parked.wait_for(lock, limit, [&] { return !queue.busy; })) {
        std::fprintf(stderr,
                     "hailort: fork() while a device was still busy with a frame after %lld ms; "
                     "the child will not see that frame finish\n",
                     static_cast<long long>(limit.count()));
    }
}

void DeviceEngine::lock_for_fork() { m_queue->mutex.lock(); }

void DeviceEngine::resume_in_parent()
{
    m_queue->fork_waiting = false;
    m_queue->mutex.unlock();
    m_queue->work_available.notify_all();
}

std::vector<std::shared_ptr<JobState>> DeviceEngine::resume_in_child()
{
    EngineQueue &queue = *m_queue;
    renew_in_child(queue.work_available);
    renew_in_child(queue.parked);
    queue.fork_waiting = false;
    queue.busy = false;
    queue.awaited_schedule = nullptr;
    abandoned_threads().push_back(std::move(m_thread));
    queue.thread_lost = true;
    std::vector<std::shared_ptr<JobState>> dropped(std::make_move_iterator(queue.jobs.begin()),
                                                   std::make_move_iterator(queue.jobs.end()));
    queue.jobs.clear();
    if (queue.current) {
        dropped.push_back(std::move(queue.current));
    }
    queue.mutex.unlock();
    return dropped;
}

}  // namespace hailort::sim_internal
