// What a fork does to the agent: the hooks the fork registry runs around it.
#include "hailo_runtime_agent_impl.h"

namespace ZM {

// The child starts from an agent at rest: no Configure half done (a running one is waited for:
// it takes no lock the fork holds by then), the virtual device told of the fork, and no Forward
// call. A fork waits for no frame: the Forward calls inside, and the frames they submitted, stay
// the parent's; new ones wait at the closed gate until the fork is over. The launch lock is not
// taken, since its holder may wait for room in the pipeline as long as a frame takes.
void HailoRuntimeAgentImpl::prepare_fork() noexcept {
    lock_for_fork(m_config_mutex);
    m_gate_open_before_fork = m_forward_gate.close();
    if (m_vdevice) {
        // A failing hook cannot be reported from here; the virtual device fails its next use.
        (void)m_vdevice->before_fork();
    }
}

void HailoRuntimeAgentImpl::after_fork(bool in_child) noexcept {
    if (m_vdevice) {
        (void)(in_child ? m_vdevice->after_fork_in_child() : m_vdevice->after_fork_in_parent());
    }
    if (in_child) {
        // What the parent's Forward calls held or counted belongs to threads the child does not
        // have: the launch lock, the gate's and the submitted frames' counts, and the output
        // blocks, whose shelf may have been locked, with the frame slots that keep them. The
        // parent's blocks are left to it.
        m_model_left_to_parent = m_model_left_to_parent || m_forward_gate.calls_inside() != 0;
        m_launch_lock.restart_in_child();
        m_forward_gate.restart_in_child(m_gate_open_before_fork);
        m_submitted_frames.restart_in_child();
        m_frame_slots.restart_in_child();
        m_output_blocks.restart_in_child();
    } else if (m_gate_open_before_fork) {
        m_forward_gate.open();
    }
    m_config_mutex.unlock();
}

}  // namespace ZM
