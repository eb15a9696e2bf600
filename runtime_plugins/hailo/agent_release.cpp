// How the agent lets its model go: when it is freed, and before a Configure builds another.
#include <string>
#include <tuple>
#include <utility>

#include "agent_trace.h"
#include "fail_fatally.h"
#include "hailo_runtime_agent_impl.h"

namespace ZM {

using ZMTrace::Level::Basic;

HailoRuntimeAgentImpl::~HailoRuntimeAgentImpl() {
    leave_fork_registry(*this);
    // Nothing can make this safe: the calls would go on using what is destroyed here. The check
    // reads the gate's counters, so it costs Forward nothing.
    const uint32_t running = m_forward_gate.calls_inside() + m_forward_gate.calls_waiting();
    if (running != 0) {
        fail_fatally("freeRuntimeAgent called while " + std::to_string(running) +
                     " Forward call(s) of the agent for " + m_model_name +
                     " still run; the host must let them end first.");
    }
    trace_message("HailoRuntimeAgent::HailoRuntimeAgentImplDestructor", Basic,
                  "HailoRuntimeAgentImpl destructor called for model name %s",
                  m_model_name.c_str());
    release_model();
}

void HailoRuntimeAgentImpl::release_model() noexcept {
    m_model_description = ConfiguredModel();
    m_frame_slots.clear();
    m_bindings = hailort::ConfiguredInferModel::Bindings();
    if (m_model_left_to_parent) {
        // The parent's frames still hold bindings and jobs of it, which must outlive the model.
        keep_left_to_parent(std::make_tuple(std::move(m_vdevice), std::move(m_infer_model),
                                            std::move(m_configured_model)));
        m_model_left_to_parent = false;
    }
    m_configured_model = hailort::ConfiguredInferModel();
    m_infer_model.reset();
    m_vdevice.reset();
    m_async_queue_size = 0;
    m_shut_down_status.store(HAILO_SUCCESS);
}

}  // namespace ZM
