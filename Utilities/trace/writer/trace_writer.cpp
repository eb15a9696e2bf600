// The writer thread's loop: wakes at least once a second, and every few milliseconds while
// records come in quickly, writes every filled record, and completes the trace file when the
// facility stops it.
#include <chrono>
#include <cstdio>

#include "trace_wait.h"
#include "writer/trace_file.h"
#include "writer/trace_writer.h"
#include "writer/trace_writer_state.h"
#include "zm_trace.h"

namespace ZMTrace {

// A flush request is taken before the batch's end is read: a record whose flush request comes
// in while the batch is being written is either within the batch or leaves its request for the
// next batch, which then writes it and flushes. Taking the request at the batch's end instead
// would clear it for a record the batch did not reach. A batch that stops short at a slot still
// being filled hands its request on, since records past that slot asked for it too.
uint64_t write_batch(TracingFacility& facility, WriterState& state) {
    const bool flush = facility.flushRequested.exchange(false);
    const uint64_t arena_read = facility.arenaReadPos.load();
    const uint64_t to = facility.ringWriteIndex.load();
    const uint64_t from = facility.ringReadIndex.load();
    // A write that failed (a full disk) does not end the trace file: this batch tries again.
    if (facility.useOwnStream && facility.ownStream.is_open() && !facility.ownStream.good())
        facility.ownStream.clear();
    ownStreamCheckOpen(facility);
    const std::pair<uint64_t, uint64_t> reached =
        formatBatch(facility, from, to, arena_read, state);
    if (flush && facility.outStream->good())
        facility.outStream->flush();
    if (flush && reached.second < to)
        facility.flushRequested.store(true);
    facility.arenaReadPos.store(reached.first);
    facility.ringReadIndex.store(reached.second);
    wake_room_waiters();
    return reached.second - from;
}

namespace {

// How long the writer waits for a notification before it looks at the ring anyway. Producers
// notify only once the ring or the arena is full, and a full ring makes them wait; so while
// records come in quickly (kBusyBatch records in kBusyWait is some 3000 a second, a third of
// the ring in a second), the writer looks every kBusyWait and the ring never fills. Otherwise
// it wakes once a second, a cost of nothing. The wait is on the facility's condition variable,
// not a futex word: it is part of the layout other modules share, and their recording threads
// notify it.
constexpr auto kBusyWait = std::chrono::milliseconds(5);
constexpr auto kIdleWait = std::chrono::seconds(1);
constexpr uint64_t kBusyBatch = 16;

}  // namespace

// The host's process must not end because its trace writer failed, and recording threads must
// not wait for a writer that has given up: every failure is contained within one round.
void workerThreadFunc(TracingFacility* facility) {
    WriterState state;
    std::unique_lock<std::mutex> lock(facility->mutex);
    facility->wakeup.notify_one();
    uint64_t last_batch = 0;
    for (;;) {
        try {
            if (!facility->stopRequested.load()) {
                const std::chrono::milliseconds wait =
                    last_batch >= kBusyBatch ? kBusyWait : kIdleWait;
                facility->wakeup.wait_for(lock, wait);
            }
            last_batch = 0;
            if (facility->ringReadIndex.load() < facility->ringWriteIndex.load() ||
                facility->reopenRequested.load() || facility->flushRequested.load())
                last_batch = write_batch(*facility, state);
        } catch (...) {
        }
        if (facility->stopRequested.load())
            break;
    }
    try {
        ownStreamClose(*facility);
    } catch (...) {
    }
    // The facility is complete: a trace file that missed records (it could not be placed, or a
    // write failed to the end) says so, once.
    if (facility->useOwnStream && facility->ownStream.fail())
        std::fprintf(stderr, "zelmora: not every trace record reached the trace file %s\n",
                     facility->traceFileName.c_str());
}

}  // namespace ZMTrace
