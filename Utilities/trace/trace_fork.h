#pragma once

// Keeps facilities whose writer runs usable across fork (trace_fork.cpp).

#include <thread>

namespace ZMTrace {

class TracingFacility;

// From the start of the facility's writer until it is joined.
// REQUIRES: the facility's mutex is not held by the caller.
void track_writer_for_fork(TracingFacility& facility);
void untrack_writer_for_fork(const std::thread& writer_slot);

}  // namespace ZMTrace
