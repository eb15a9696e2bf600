#pragma once

// The agent of one model: its configuration on a virtual device, its frames and what a fork does
// to it. Its operations that report are defined in hailo_runtime_agent.cpp, where their reports
// are made; its release, its fork hooks and the shut-down of its model in agent_release.cpp,
// agent_fork.cpp and agent_shut_down.cpp.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <hailo/hailort.hpp>

#include "configured_model.h"
#include "fair_launch_lock.h"
#include "forward_gate.h"
#include "frame_completion.h"
#include "frame_slots.h"
#include "hailo_runtime_agent.h"
#include "hailo_runtime_agent_internal.h"
#include "left_to_parent.h"
#include "output_block_pool.h"
#include "scheduler_parameters.h"
#include "submitted_frames.h"
#include "zm_error_handling.h"
#include "zm_fork_registry.h"
#include "zm_json_helpers.h"

namespace ZM {

// The longest the agent waits for the runtime in any one wait.
inline constexpr auto kRuntimeTimeout = std::chrono::milliseconds(5000);

// A failure a step of Configure or Forward found. The call reports it itself, so that its
// report names the call whichever step failed.
struct StepFailure {
    ErrorType type;
    ZMErrorID code;
    std::string message;  // after "HailoRT Runtime Agent: "
};
using StepResult = std::optional<StepFailure>;

class HailoRuntimeAgentImpl final : public RuntimeAgentIf, private ForkParticipant {
public:
    explicit HailoRuntimeAgentImpl(const std::string& model_name) : m_model_name(model_name) {
        join_fork_registry(*this, ForkRank::AgentConfiguration);
    }
    ~HailoRuntimeAgentImpl() override;
    HailoRuntimeAgentImpl(const HailoRuntimeAgentImpl&) = delete;
    HailoRuntimeAgentImpl& operator=(const HailoRuntimeAgentImpl&) = delete;

    void Configure(const json& params) override;
    using RuntimeAgentIf::Forward;
    BasicTensorVector Forward(const BasicTensorVector& inputs) override;
    size_t GetOutputTensorCount() override { return 0; }
    BasicTensor GetOutputTensor(size_t /*index*/) override { return BasicTensor(); }
    std::string getModelName() const override { return m_model_name; }

private:
    // Brackets every Configure: it closes the frame gate and waits for the frames in flight, and
    // however Configure leaves, a failed one drops what it built, so that no Forward runs on a
    // half-built model; then the gate opens for the waiting Forward calls.
    class ConfigureExit;

    // One Forward's own state; its members end in reverse order, the job first and the
    // frame's slot (bindings and output blocks) last.
    struct Frame;

    // The steps of Configure, in order; each stores what it built in the agent.
    StepResult build_model(const json& params);
    // The parameter DeviceType of the first element of section DEVICE; a parameter of the wrong
    // JSON kind on the way to it is a failure, an absent one gives the default.
    StepResult read_device_type(const json& params, std::string& device_type);
    StepResult select_devices(const std::string& device_type,
                              std::vector<hailo_device_id_t>& devices);
    StepResult create_vdevice(std::vector<hailo_device_id_t>& devices);
    StepResult load_model();
    StepResult apply_scheduler_parameters(const SchedulerParameters& parameters);
    StepResult describe_model();
    StepResult prepare_bindings();
    StepResult wait_until_ready();

    // The steps of Forward, in order.
    StepResult check_can_run(const BasicTensorVector& inputs) const;
    StepResult bind_inputs(Frame& frame, const BasicTensorVector& inputs);
    StepResult bind_outputs(Frame& frame);
    StepResult launch(Frame& frame);
    StepResult wait_for_end(Frame& frame);
    BasicTensorVector convert_outputs(Frame& frame);

    // After a failed wait for `completion`'s frame: the frame may still be on the device, reading
    // the host's inputs and writing the outputs. Shuts the configured model down, which ends it
    // and every other frame in flight, and returns once its callback has run.
    void shut_down_for(FrameCompletion& completion, hailo_status cause);
    // Keeps the status that ended the configured model, the first one only: the runtime ends
    // every later frame and submission with a status of its own, which does not tell why.
    void note_shut_down(hailo_status cause) noexcept;
    // What a frame's report adds once the model was shut down for another status than `own`.
    std::string shut_down_note(hailo_status own) const;
    // The same for a frame that ended outside the launch lock: a frame ended by another call's
    // failed submission may see its end before that call has noted why.
    std::string shut_down_note_after_launches(hailo_status own);
    void prepare_fork() noexcept override;
    void after_fork(bool in_child) noexcept override;
    // Releases the model in the order the runtime needs: bindings and configured model before
    // the infer model, the infer model before the virtual device.
    void release_model() noexcept;

    std::string m_model_name;
    std::shared_ptr<hailort::VDevice> m_vdevice;
    std::shared_ptr<hailort::InferModel> m_infer_model;
    hailort::ConfiguredInferModel m_configured_model;
    hailort::ConfiguredInferModel::Bindings m_bindings;
    // The inputs and outputs of m_infer_model, as Forward binds and converts them.
    ConfiguredModel m_model_description;
    std::mutex m_config_mutex;
    // Closed until the first Configure ends, and while one runs.
    ForwardGate m_forward_gate{false};
    // 0 until a queue-size query succeeds; a failed query fails Configure.
    int32_t m_async_queue_size = 0;
    FairLaunchLock m_launch_lock;
    SubmittedFrames m_submitted_frames;
    OutputBlockPool m_output_blocks{page_aligned_alloc};
    // Bindings copied from m_bindings and output blocks, kept for the frames to come; cleared
    // with the model.
    FrameSlots m_frame_slots;
    // The status of the failed frame or submission that ended the configured model for good,
    // HAILO_SUCCESS while it serves; until the next Configure, Forward refuses frames (see
    // check_can_run for why it does not build a new one).
    std::atomic<hailo_status> m_shut_down_status{HAILO_SUCCESS};
    bool m_gate_open_before_fork = false;
    // In a forked child: Forward calls of the parent were inside at the fork, so their bindings
    // and jobs of the configured model live on; the model is kept, not released, when replaced.
    bool m_model_left_to_parent = false;
};

}  // namespace ZM
