// One physical device at work: a thread that takes the frames submitted to the device in order,
// one at a time, spends the model's device time on each, fills its outputs and completes it.
#pragma once

#include <memory>
#include <thread>

namespace hailort::sim_internal {

struct JobState;
struct EngineQueue;

class DeviceEngine {
public:
    DeviceEngine();
    // Finishes the frames already submitted, then stops the thread.
    ~DeviceEngine();
    DeviceEngine(const DeviceEngine &) = delete;
    DeviceEngine &operator=(const DeviceEngine &) = delete;

    void submit(std::shared_ptr<JobState> job);

private:
    std::shared_ptr<EngineQueue> m_queue;  // shared with the thread, which may outlive this object
    std::thread m_thread;
};

}  // namespace hailort::sim_internal
