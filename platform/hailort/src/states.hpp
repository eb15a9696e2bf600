// The objects behind the API's handles, and the one place allowed to build handles from them.
#pragma once

#include "activation.hpp"
#include "device_engine.hpp"
#include "device_time_gate.hpp"
#include "lifetime_check.hpp"
#include "model_description.hpp"
#include "scheduled_model.hpp"
#include "service_link.hpp"

#include <hailo/hailort.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace hailort::sim_internal {

// A stream of an infer model, shared by its InferStream handles: what the host asked for.
struct InferStreamState {
    InferStreamState(std::shared_ptr<const ModelDescription> model_, hailo_stream_direction_t direction_, size_t index_);

    const StreamDescription &description() const
    {
        return direction == HAILO_H2D_STREAM ? model->inputs[index] : model->outputs[index];
    }

    const std::shared_ptr<const ModelDescription> model;
    const hailo_stream_direction_t direction;
    const size_t index;
    std::atomic<hailo_format_type_t> type;
    std::atomic<hailo_format_order_t> order;
};

struct InferModelState {
    InferModelState(ChildCount &vdevice_models, std::shared_ptr<const ModelDescription> model,
                    std::vector<std::shared_ptr<DeviceEngine>> engines, std::shared_ptr<ServiceLink> link,
                    hailo_status configure_refusal, std::shared_ptr<ModelScheduler> scheduler,
                    std::shared_ptr<ActivationSlot> activation);
    ~InferModelState();

    ChildCount &vdevice_models;
    const std::shared_ptr<const ModelDescription> model;
    const std::vector<std::shared_ptr<DeviceEngine>> engines;
    const std::shared_ptr<ServiceLink> link;
    const std::shared_ptr<ModelScheduler> scheduler;  // null under HAILO_SCHEDULING_ALGORITHM_NONE
    const std::shared_ptr<ActivationSlot> activation;
    const Hef hef;
    // What configure() returns instead of a configured model: HAILO_INVALID_ARGUMENT for a file of
    // several network groups loaded without a name.
    const hailo_status configure_refusal;
    const std::vector<InferModel::InferStream> inputs;
    const std::vector<InferModel::InferStream> outputs;
    std::atomic<uint16_t> batch_size{HAILO_DEFAULT_BATCH_SIZE};
    ChildCount configured_models;
};

// The part of a configured model that its frames share, and that lives until the last of them
// has finished: the queue's slots, the frames awaiting their callbacks and whether the pipeline was shut down.
struct FrameQueue {
    FrameQueue(size_t capacity, std::shared_ptr<ServiceLink> link);
    ~FrameQueue();
    FrameQueue(const FrameQueue &) = delete;
    FrameQueue &operator=(const FrameQueue &) = delete;

    bool shut_down() const noexcept { return shutdown_status() != HAILO_SUCCESS; }
    // The status the pipeline was shut down with (HAILO_SUCCESS while it serves): what every later
    // submission returns and every frame still in flight ends with.
    hailo_status shutdown_status() const noexcept
    {
        return static_cast<hailo_status>(m_shutdown_status.load(std::memory_order_acquire));
    }
    // Shuts the pipeline down with `status` (HAILO_STREAM_ABORT for a user's shutdown or a failed
    // submission, a failed frame's own status) and wakes the frames waiting on their devices. The
    // first shutdown's status stays: it tells the cause.
    void begin_shutdown(hailo_status status);
    // Waits, at most `limit`, until no frame is in flight but the one whose callback this thread
    // may be running on one of `engines`, the devices of the frames.
    void wait_until_idle(std::chrono::milliseconds limit, const std::vector<std::shared_ptr<DeviceEngine>> &engines);

    const size_t capacity;
    const std::shared_ptr<ServiceLink> link;

    std::mutex &mutex;                // one of a fixed set, all taken around fork()
    std::condition_variable changed;  // a slot freed, or the last frames awaiting callbacks finished
    size_t slots_taken = 0;           // guarded by mutex; from run_async until the device is done
    size_t frames_awaiting_callback = 0;  // guarded by mutex; from run_async until the callback returned

private:
    std::atomic<int> m_shutdown_status{HAILO_SUCCESS};
};

struct ConfiguredState {
    // `model` is the infer model's description as the host asked for it.
    ConfiguredState(InferModelState &infer_model, std::shared_ptr<const ModelDescription> model,
                    std::shared_ptr<ScheduledModel> schedule);
    // Shuts the pipeline down when frames are still in flight.
    ~ConfiguredState();

    ChildCount &infer_model_configured;
    const std::shared_ptr<const ModelDescription> model;
    const std::vector<std::shared_ptr<DeviceEngine>> engines;
    const std::shared_ptr<FrameQueue> queue;
    const std::shared_ptr<ScheduledModel> schedule;  // null without the scheduler
    const std::shared_ptr<ActivationSlot> activation;
    std::atomic<size_t> next_engine{0};
    ChildCount bindings;
    ChildCount jobs;  // jobs whose destructor may still wait
};

// A frame whose input or output buffer was never bound has no view; an input may be bound as
// planes instead.
struct BoundView {
    MemoryView view;
    bool bound = false;
    bool is_pix = false;
    hailo_pix_buffer_t pix{};
};

struct BindingsState {
    explicit BindingsState(ConfiguredState &owner);
    BindingsState(const BindingsState &other);
    BindingsState &operator=(const BindingsState &) = delete;
    ~BindingsState();

    ConfiguredState &owner;
    std::mutex &mutex;             // one of a fixed set, all taken around fork()
    std::vector<BoundView> views;  // one per input, then one per output; guarded by mutex
};

// One submitted frame, shared by the job handle and the device engine.
struct JobState {
    JobState(ConfiguredState &owner_, std::function<void(const AsyncInferCompletionInfo &)> callback_,
             hailo_status completion_status_)
        : owner(owner_), model(owner_.model), queue(owner_.queue), schedule(owner_.schedule),
          callback(std::move(callback_)), completion_status(completion_status_)
    {
    }

    ConfiguredState &owner;  // only for the handle, which must not outlive it unless disarmed
    std::shared_ptr<const ModelDescription> model;
    std::shared_ptr<FrameQueue> queue;
    std::shared_ptr<ScheduledModel> schedule;  // null without the scheduler
    size_t device_index = 0;                   // of the virtual device's devices
    int32_t schedule_entry = no_model;         // the model's entry in that device's schedule
    bool left_device = false;                  // touched by the device's engine thread only
    std::vector<MemoryView> views;  // copied from the bindings at submission
    std::vector<uint8_t> staged;    // the planes of inputs bound as planes, one after the other
    std::function<void(const AsyncInferCompletionInfo &)> callback;
    hailo_status completion_status;
    DeviceTimeGate::Clock::time_point device_done_at{};  // set when its device takes it
    bool finished = false;                          // guarded by queue->mutex
    std::condition_variable finished_signal;        // waited on with queue->mutex
    bool dropped_in_fork = false;                   // guarded by queue->mutex; in a child only
};

// A configured model's state; a call on an empty configured model stops the process with a message.
ConfiguredState &require_state(const std::shared_ptr<ConfiguredState> &state, const char *call);
// HAILO_RPC_FAILED in a child forked without the virtual device's fork hooks.
hailo_status connection_status(const ConfiguredState &state);

struct Access {
    static Hef hef(std::shared_ptr<const HefContent> content) { return Hef(std::move(content)); }
    static std::shared_ptr<InferModel> infer_model(std::unique_ptr<InferModelState> state)
    {
        return std::shared_ptr<InferModel>(new InferModel(std::move(state)));
    }
    static InferModel::InferStream infer_stream(std::shared_ptr<InferStreamState> state)
    {
        return InferModel::InferStream(std::move(state));
    }
    static const std::shared_ptr<InferStreamState> &state(const InferModel::InferStream &stream)
    {
        return stream.m_state;
    }
    static ConfiguredInferModel configured(std::shared_ptr<ConfiguredState> state)
    {
        return ConfiguredInferModel(std::move(state));
    }
    static ConfiguredInferModel::Bindings bindings(std::shared_ptr<BindingsState> state)
    {
        return ConfiguredInferModel::Bindings(std::move(state));
    }
    static const std::shared_ptr<BindingsState> &state(const ConfiguredInferModel::Bindings &bindings)
    {
        return bindings.m_state;
    }
    static ConfiguredInferModel::Bindings::InferStream binding_stream(std::shared_ptr<BindingsState> state, size_t slot)
    {
        return ConfiguredInferModel::Bindings::InferStream(std::move(state), slot);
    }
    static AsyncInferJob job(std::shared_ptr<JobState> state) { return AsyncInferJob(std::move(state)); }
};

}  // namespace hailort::sim_internal
