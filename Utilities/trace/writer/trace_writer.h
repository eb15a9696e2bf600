#pragma once

// The writer's entry points for the facility's other threads: a recording thread starts the
// writer with its first record and, while no writer runs, writes a batch itself when it finds
// no room; the destroying thread runs the writer's loop when no writer ever ran. Each takes the
// facility's mutex itself. Nothing else of writer/ is called from outside it.

namespace ZMTrace {

class TracingFacility;

// Opens the trace file and starts the writer thread, unless the facility stops or another
// thread started it meanwhile; waits at most a second for the writer to take the mutex. Never
// throws: without a writer, records accumulate and a thread that finds no room drains them.
// REQUIRES: the caller does not hold the facility's mutex.
void start_writer(TracingFacility& facility);

// Writes the filled records in the calling thread when no writer runs and the facility does
// not stop. Thread labels and open scopes start afresh with every such batch.
// REQUIRES: the caller does not hold the facility's mutex.
void drain_without_writer(TracingFacility& facility);

// The writer thread's body: writes batches until the facility stops, then closes the trace file
// with its statistics and footer. Never throws.
void workerThreadFunc(TracingFacility* facility);

}  // namespace ZMTrace
