#include "device_engine.hpp"

#include "output_rule.hpp"
#include "runtime.hpp"
#include "states.hpp"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>

namespace hailort::sim_internal {

struct EngineQueue {
    std::mutex mutex;
    std::condition_variable work_available;
    std::deque<std::shared_ptr<JobState>> jobs;  // guarded by mutex
    bool stopping = false;                       // guarded by mutex
};

namespace {

// Inputs are read and outputs written at the end of the device time, as late as a device could,
// so that a caller releasing its buffers before completion is caught.
void run_frame(JobState &job)
{
    const ModelDescription &model = *job.model;
    if (model.device_time.count() > 0) {
        std::this_thread::sleep_for(model.device_time);
    }
    if (job.completion_status == HAILO_SUCCESS) {
        const MemoryView *inputs = job.views.data();
        write_outputs(model, frame_digest(model, inputs), job.views.data() + model.inputs.size());
    }
    // The slot is free before the callback runs, so that a callback may drop the last handle of
    // the configured model without waiting for its own frame.
    job.owner.retire_frame();
    try {
        job.callback(AsyncInferCompletionInfo(job.completion_status));
    } catch (...) {
        std::fprintf(stderr, "hailort: a completion callback threw an exception; it was ignored\n");
    }
    job.callback = nullptr;
    Runtime::instance().frame_completed();
    {
        std::lock_guard<std::mutex> lock(job.mutex);
        job.finished = true;
    }
    job.finished_signal.notify_all();
}

void serve(const std::shared_ptr<EngineQueue> &queue);

}  // namespace

DeviceEngine::DeviceEngine() : m_queue(std::make_shared<EngineQueue>())
{
    m_thread = std::thread([queue = m_queue] { serve(queue); });
}

DeviceEngine::~DeviceEngine()
{
    {
        std::lock_guard<std::mutex> lock(m_queue->mutex);
        m_queue->stopping = true;
    }
    m_queue->work_available.notify_one();
    // The last owner may be a completion callback on this engine's own thread.
    if (m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.detach();
    } else {
        m_thread.join();
    }
}

void DeviceEngine::submit(std::shared_ptr<JobState> job)
{
    {
        std::lock_guard<std::mutex> lock(m_queue->mutex);
        m_queue->jobs.push_back(std::move(job));
    }
    m_queue->work_available.notify_one();
}

namespace {

void serve(const std::shared_ptr<EngineQueue> &queue)
{
    std::unique_lock<std::mutex> lock(queue->mutex);
    for (;;) {
        queue->work_available.wait(lock, [&] { return queue->stopping || !queue->jobs.empty(); });
        if (queue->jobs.empty()) {
            return;
        }
        std::shared_ptr<JobState> job = std::move(queue->jobs.front());
        queue->jobs.pop_front();
        lock.unlock();
        run_frame(*job);
        job.reset();
        lock.lock();
    }
}

}  // namespace

}  // namespace hailort::sim_internal
