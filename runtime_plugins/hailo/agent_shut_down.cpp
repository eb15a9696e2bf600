// The end of a configured model after a failed frame: shutting it down, and the note the
// reports of the frames it ended carry.
#include <mutex>
#include <string>

#include "fail_fatally.h"
#include "hailo_runtime_agent_impl.h"
#include "zm_futex.h"

namespace ZM {

void HailoRuntimeAgentImpl::note_shut_down(hailo_status cause) noexcept {
    hailo_status serving = HAILO_SUCCESS;
    m_shut_down_status.compare_exchange_strong(serving, cause);
}

std::string HailoRuntimeAgentImpl::shut_down_note(hailo_status own) const {
    const hailo_status cause = m_shut_down_status.load();
    if (cause == HAILO_SUCCESS || cause == own) {
        return "";
    }
    return with_status("; the configured model was shut down after a failed frame", cause);
}

std::string HailoRuntimeAgentImpl::shut_down_note_after_launches(hailo_status own) {
    if (m_shut_down_status.load() == HAILO_SUCCESS) {
        // A submission that fails notes its status before it lets the lock go.
        std::lock_guard<FairLaunchLock> after_launch(m_launch_lock);
    }
    return shut_down_note(own);
}

void HailoRuntimeAgentImpl::shut_down_for(FrameCompletion& completion, hailo_status cause) {
    note_shut_down(cause);
    // Its status adds nothing: the frame's callback is what tells that the frame has ended.
    (void)m_configured_model.shutdown();
    if (!completion.wait_until_run(Futex::Clock::now() + kRuntimeTimeout)) {
        fail_fatally("a frame of " + m_model_name +
                     " still runs after its configured model was shut down; returning would "
                     "free the buffers the device still uses.");
    }
}

}  // namespace ZM
