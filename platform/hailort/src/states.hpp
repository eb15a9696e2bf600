// The objects behind the API's handles, and the one place allowed to build handles from them.
#pragma once

#include "device_engine.hpp"
#include "lifetime_check.hpp"
#include "model_description.hpp"

#include <hailo/hailort.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace hailort::sim_internal {

struct InferModelState {
    InferModelState(ChildCount &vdevice_models, std::shared_ptr<const ModelDescription> model,
                    std::vector<std::shared_ptr<DeviceEngine>> engines);
    ~InferModelState();

    ChildCount &vdevice_models;
    const std::shared_ptr<const ModelDescription> model;
    const std::vector<std::shared_ptr<DeviceEngine>> engines;
    const Hef hef;
    ChildCount configured_models;
};

struct ConfiguredState {
    ConfiguredState(InferModelState &infer_model);
    // Waits for detached frames still in the queue.
    ~ConfiguredState();

    // Frees the queue slot of a frame whose device work is done.
    void retire_frame() noexcept;

    ChildCount &infer_model_configured;
    const std::shared_ptr<const ModelDescription> model;
    const std::vector<std::shared_ptr<DeviceEngine>> engines;
    std::atomic<size_t> next_engine{0};
    ChildCount bindings;
    ChildCount jobs;

    std::mutex mutex;
    std::condition_variable slot_freed;
    size_t frames_queued = 0;  // guarded by mutex
};

struct BindingsState {
    explicit BindingsState(ConfiguredState &owner);
    BindingsState(const BindingsState &other);
    BindingsState &operator=(const BindingsState &) = delete;
    ~BindingsState();

    ConfiguredState &owner;
    mutable std::mutex mutex;
    std::vector<MemoryView> views;  // one per input, then one per output; guarded by mutex
};

// One submitted frame, shared by the job handle and the device engine.
struct JobState {
    JobState(ConfiguredState &owner_, std::function<void(const AsyncInferCompletionInfo &)> callback_,
             hailo_status completion_status_)
        : owner(owner_), model(owner_.model), callback(std::move(callback_)), completion_status(completion_status_)
    {
    }

    ConfiguredState &owner;
    std::shared_ptr<const ModelDescription> model;
    std::vector<MemoryView> views;  // copied from the bindings at submission
    std::function<void(const AsyncInferCompletionInfo &)> callback;
    hailo_status completion_status;

    std::mutex mutex;
    std::condition_variable finished_signal;
    bool finished = false;  // guarded by mutex
};

struct Access {
    static Hef hef(std::shared_ptr<const ModelDescription> model) { return Hef(std::move(model)); }
    static std::shared_ptr<InferModel> infer_model(std::unique_ptr<InferModelState> state)
    {
        return std::shared_ptr<InferModel>(new InferModel(std::move(state)));
    }
    static InferModel::InferStream infer_stream(std::shared_ptr<const ModelDescription> model,
                                                hailo_stream_direction_t direction, size_t index)
    {
        return InferModel::InferStream(std::move(model), direction, index);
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
