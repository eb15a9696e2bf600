// What a recording thread does when no writer runs yet or when it must wait for room.
#include "recording/trace_recording_slots.h"
#include "trace_wait.h"
#include "trace_worker_handle.h"
#include "writer/trace_writer.h"
#include "zm_trace.h"

namespace ZMTrace {

void TracingFacility::ensureThreadRuns() {
    if (worker_exists(workerThread) || stopRequested.load(std::memory_order_relaxed))
        return;
    start_writer(*this);
}

// Once the facility is being destroyed no writer starts again; a record that then finds no room
// is dropped rather than waiting for good. The writer is asked to run in every round, without
// the mutex, so a lost notification costs at most one round.
Room wait_while_full(TracingFacility& facility, const std::atomic<uint64_t>& released,
                     uint64_t reserved, uint64_t limit, unsigned& flags) {
    const auto full = [&] { return reserved - released.load() >= limit; };
    for (unsigned round = 0; full(); ++round) {
        if (facility.stopRequested.load(std::memory_order_relaxed))
            return Room::None;
        flags |= ForcedWait;
        facility.ensureThreadRuns();
        if (!worker_exists(facility.workerThread)) {
            drain_without_writer(facility);
            continue;
        }
        facility.wakeup.notify_one();
        pause_for_room(round, [&] {
            return !full() || facility.stopRequested.load(std::memory_order_relaxed);
        });
    }
    return Room::FoundAfterWait;
}

}  // namespace ZMTrace
