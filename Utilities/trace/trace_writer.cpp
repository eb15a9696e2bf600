// The writer thread's loop: wakes at least once a second, writes every filled record, and
// completes the trace file when the facility stops it.
#include <chrono>

#include "trace_recording_wait.h"
#include "trace_writer_state.h"
#include "zm_trace.h"

namespace ZMTrace {

// A flush request is taken before the batch's end is read: a record whose flush request comes
// in while the batch is being written is either within the batch or leaves its request for the
// next batch, which then writes it and flushes. Taking the request at the batch's end instead
// would clear it for a record the batch did not reach. A batch that stops short at a slot still
// being filled hands its request on, since records past that slot asked for it too.
void write_batch(TracingFacility& facility, WriterState& state) {
    const bool flush = facility.flushRequested.exchange(false);
    const uint64_t arena_read = facility.arenaReadPos.load();
    const uint64_t to = facility.ringWriteIndex.load();
    const uint64_t from = facility.ringReadIndex.load();
    // A write that failed (a full disk) does not end the trace file: this batch tries again.
    if (facility.useOwnStream && facility.ownStream.is_open() && !facility.ownStream.good())
        facility.ownStream.clear();
    facility.ownStreamCheckOpen();
    const std::pair<uint64_t, uint64_t> reached = facility.formatBatch(from, to, arena_read, state);
    if (flush && facility.outStream->good())
        facility.outStream->flush();
    if (flush && reached.second < to)
        facility.flushRequested.store(true);
    facility.arenaReadPos.store(reached.first);
    facility.ringReadIndex.store(reached.second);
    wake_room_waiters();
}

// The host's process must not end because its trace writer failed, and recording threads must
// not wait for a writer that has given up: every failure is contained within one round.
void TracingFacility::workerThreadFunc(TracingFacility* facility) {
    WriterState state;
    std::unique_lock<std::mutex> lock(facility->mutex);
    facility->wakeup.notify_one();
    for (;;) {
        try {
            if (!facility->stopRequested.load())
                facility->wakeup.wait_for(lock, std::chrono::seconds(1));
            if (facility->ringReadIndex.load() < facility->ringWriteIndex.load() ||
                facility->reopenRequested.load() || facility->flushRequested.load())
                write_batch(*facility, state);
        } catch (...) {
        }
        if (facility->stopRequested.load())
            break;
    }
    try {
        facility->ownStreamClose();
    } catch (...) {
    }
}

}  // namespace ZMTrace
