#pragma once

// Keeps facilities whose writer runs usable across fork (trace_fork.cpp).

#include <atomic>
#include <cstdint>
#include <thread>

namespace ZMTrace {

class TracingFacility;

// From before the facility's writer is started until the facility is completed. Tracking a
// facility twice tracks it once.
// REQUIRES: the facility's mutex is not held by the caller.
void track_writer_for_fork(TracingFacility& facility);
void untrack_writer_for_fork(const std::thread& writer_slot);

// Non-zero while a fork waits for the mutexes of the facilities whose writer runs. A writer lets
// it through between two writes instead of holding it for a whole batch.
extern std::atomic<uint32_t> forks_waiting;

inline bool fork_waiting() { return forks_waiting.load(std::memory_order_relaxed) != 0; }

// Leaves the mutex to the forking thread until the fork is over.
// REQUIRES: the calling writer holds the facility's mutex; it holds it again on return.
void let_fork_through(TracingFacility& facility);

}  // namespace ZMTrace
