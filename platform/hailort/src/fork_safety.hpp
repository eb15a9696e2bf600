// fork() with the stand-in in use: handlers registered when the library loads take every lock of
// the stand-in before the fork and release them after it, and the child gets device threads again.
#pragma once

#include <mutex>

namespace hailort::sim_internal {

struct FrameQueue;

void register_frame_queue(FrameQueue *queue);
void unregister_frame_queue(FrameQueue *queue);

}  // namespace hailort::sim_internal
