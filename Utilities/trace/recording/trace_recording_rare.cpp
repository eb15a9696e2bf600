// Starting the writer, and what a recording thread does when it must wait for room; both run on
// recording threads.
#include <chrono>

#include "trace_fork.h"
#include "recording/trace_recording_slots.h"
#include "trace_wait.h"
#include "trace_worker_handle.h"
#include "writer/trace_writer_state.h"
#include "zm_trace.h"

namespace ZMTrace {
namespace {

std::thread spawn_writer(TracingFacility* facility) {
    return std::thread(&TracingFacility::workerThreadFunc, facility);
}

// With no writer, the waiting thread writes the batch itself, so that a full ring or arena
// never blocks it for good. Thread labels and open scopes start afresh with every such batch.
void drain_without_writer(TracingFacility& facility) {
    std::lock_guard<std::mutex> lock(facility.mutex);
    if (worker_exists(facility.workerThread) || facility.stopRequested.load())
        return;
    WriterState state;
    write_batch(facility, state);
}

}  // namespace

std::thread (*spawn_writer_thread)(TracingFacility* facility) = spawn_writer;

void join_worker(std::thread& slot) {
    const std::thread::native_handle_type handle =
        __atomic_exchange_n(worker_handle_word(slot), 0, __ATOMIC_ACQ_REL);
    if (handle != 0)
        pthread_join(handle, nullptr);
}

void TracingFacility::ensureThreadRuns() {
    if (worker_exists(workerThread) || stopRequested.load(std::memory_order_relaxed))
        return;
    startWriter();
}

void TracingFacility::startWriter() {
    try {
        // Before the writer exists, so that no fork finds it running untracked.
        track_writer_for_fork(*this);
        std::unique_lock<std::mutex> lock(mutex);
        if (stopRequested.load())
            return;
        ownStreamCheckOpen();
        if (worker_exists(workerThread))
            return;
        std::thread started = spawn_writer_thread(this);
        publish_worker(workerThread, started);
        // The writer notifies as soon as it holds the mutex.
        wakeup.wait_for(lock, std::chrono::seconds(1));
    } catch (...) {
        // No writer: records still accumulate, and a thread that finds no room drains them.
    }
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
