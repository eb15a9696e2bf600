// How many frames the agent asks the runtime's pipeline to have room for.
#include <algorithm>
#include <cstdint>

#include "hailo_runtime_agent_internal.h"

namespace ZM {

uint32_t frames_to_launch(int32_t async_queue_size) {
    // Half the queue: a frame enters as soon as the pipeline has drained halfway, which keeps
    // the device busy while the submitting thread is never held up for long.
    return async_queue_size > 1 ? static_cast<uint32_t>(async_queue_size / 2) : 1u;
}

uint32_t submitted_frames_for_room(int32_t async_queue_size, uint32_t frames) {
    const auto queue = static_cast<uint32_t>(std::max(async_queue_size, 0));
    return queue > frames ? queue - frames : 0u;
}

uint32_t frames_when_configured(int32_t async_queue_size) {
    return async_queue_size > 0 ? static_cast<uint32_t>(async_queue_size) : 1u;
}

}  // namespace ZM
