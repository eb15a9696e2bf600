#pragma once

// Storing message records on recording threads: texts into the arena and records into the ring
// under the spin flag arenaLock.

#include <cstddef>
#include <cstdint>
#include <thread>

#include "zm_trace.h"

namespace ZMTrace {

// One formatted message waiting to be stored; lives on its recording thread's stack.
struct PendingMessage {
    TraceType type;
    const char* name;
    unsigned level;
    int64_t timestamp;
    std::thread::id thread;
    const char* text;
    size_t size;  // with the NUL
};

// Stores `message` under arenaLock; false when it was dropped because the facility stopped.
// REQUIRES: message.size is at most TracingFacility::kMessageMax.
bool store_message(TracingFacility& facility, const PendingMessage& message);

// In a fork child, which has only the forking thread: that thread holds no waiter seat.
void free_waiter_seat_in_child();

}  // namespace ZMTrace
