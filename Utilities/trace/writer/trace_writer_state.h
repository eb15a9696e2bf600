#pragma once

// What the writer keeps between batches; only the thread that holds the facility's mutex while
// writing (the writer, or a recording thread draining a facility without writer) touches it.

#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include "zm_trace.h"
#include "zm_trace_scopes.h"

namespace ZMTrace {

struct ThreadState {
    char label[3];
    OpenScopes<TraceRec> openScopes;  // copies of the open Begin records
    int64_t lastTimestamp;            // -1 before the thread's first record
};

struct WriterState {
    std::map<std::thread::id, ThreadState> threads;
    char line[TracingFacility::kMessageMax];
    std::string message;  // a message put together from both ends of the arena
    std::string json;
};

// Formats and writes the filled records from `from` up to `to`; returns the new arena read
// position and the new ring read index, which the caller publishes.
// REQUIRES: the facility's mutex is held, `state` is the writer's.
std::pair<uint64_t, uint64_t> formatBatch(TracingFacility& facility, uint64_t from, uint64_t to,
                                          uint64_t arenaRead, WriterState& state);

// One writer step: opens or replaces the trace file when needed, formats every filled record and
// publishes the new read positions. Never throws. REQUIRES: the facility's mutex is held.
// Returns the number of records written.
uint64_t write_batch(TracingFacility& facility, WriterState& state);

}  // namespace ZMTrace
