// fork() with the stand-in in use: handlers registered when the library loads take every lock of
// the stand-in before the fork and release them after it, and the child gets device threads again.
#pragma once

#include <condition_variable>
#include <mutex>
#include <new>

namespace hailort::sim_internal {

struct FrameQueue;

// In a child after fork(): a condition variable that had waiters at the fork still counts them,
// though their threads are gone, and a notify would wait for them forever. The child makes it
// anew in place; the old one holds no resource to release.
inline void renew_in_child(std::condition_variable &cv) { new (&cv) std::condition_variable(); }

void register_frame_queue(FrameQueue *queue);
// The mutexes of bindings objects and of configured models' frame queues: each one of a fixed set,
// so that a fork takes a bounded number of locks and no copy of bindings enters a registry.
std::mutex &bindings_mutex(const void *bindings) noexcept;
std::mutex &frame_queue_mutex(const void *queue) noexcept;
void unregister_frame_queue(FrameQueue *queue);

}  // namespace hailort::sim_internal
