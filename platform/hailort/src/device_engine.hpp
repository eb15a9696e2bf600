// One physical device at work: a thread that takes the frames submitted to the device one at a
// time, in the order the model scheduler hands the device on (in submission order without it),
// spends the model's device time on each (and the switch time when another model is loaded),
// fills its outputs and completes it.
#pragma once

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace hailort::sim_internal {

struct JobState;
struct EngineQueue;
struct FrameQueue;

class DeviceEngine {
public:
    DeviceEngine();
    // Finishes the frames already submitted, then stops the thread.
    ~DeviceEngine();
    DeviceEngine(const DeviceEngine &) = delete;
    DeviceEngine &operator=(const DeviceEngine &) = delete;

    void submit(std::shared_ptr<JobState> job);
    // Makes the thread look at its queue again when it waits for the device's turn.
    void wake();

    // True on this engine's thread while it runs a completion callback of `queue`.
    bool in_callback_of(const FrameQueue &queue) const noexcept;
    // On this engine's thread (in a completion callback): ends, aborted, the frames of shut-down
    // pipelines queued here, which the thread could not reach while it waits for them.
    void finish_shut_down_frames_if_on_this_thread();

    // Around fork(), in this order: the thread starts no further frame, then it is waited for (at
    // most `limit`) until it stands between frames or waits out a device time, then its queue is
    // locked. The parent resumes the thread. The child, which has no such thread, gets a new one
    // with the next submission; the frames queued at the fork stay the parent's, and the child
    // gets them back to drop them.
    void pause_for_fork();
    void wait_until_paused(std::chrono::milliseconds limit);
    void lock_for_fork();
    void resume_in_parent();
    std::vector<std::shared_ptr<JobState>> resume_in_child();

private:
    void start_thread();

    std::shared_ptr<EngineQueue> m_queue;  // shared with the thread, which may outlive this object
    std::thread m_thread;
};

}  // namespace hailort::sim_internal
